// Interrupted runs leave nothing half-written: the files this run created and has not
// finished are removed when the process gets SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <string_view>

namespace ferlo {

// Installs the handlers (once, at the program's start). Without them nothing is removed,
// and the tracking below costs only a few atomic operations per file.
void install_interrupt_cleanup();

// Marks a file this run created as unfinished: an interrupt removes it. Files created
// with OutFile::create_new are marked by it and unmarked when they close without error.
void remove_on_interrupt(std::string_view path);

// The file is finished (or gone): an interrupt leaves it alone.
void keep_on_interrupt(std::string_view path);

// For a file that is only a step of the run (a result still to be indexed, a part still to be
// renamed): closing it does not finish it, so it stays marked from its creation until
// keep_on_interrupt, or its removal, says otherwise. Call it before the file is created.
void hold_until_kept(std::string_view path);

// OutFile::close: the file is finished unless it is held.
void closed_without_error(std::string_view path);

}  // namespace ferlo
