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

}  // namespace ferlo
