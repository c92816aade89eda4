// Interrupted runs leave nothing half-written: the files this run created and has not
// finished are removed when the process gets SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <string>
#include <string_view>

namespace ferlo {

// Installs the handlers (once, at the program's start). Without them nothing is removed,
// and the tracking below costs only a few atomic operations per file.
void install_interrupt_cleanup();

// Marks a file this run created as unfinished: an interrupt removes it. Files created
// with OutFile::create_new are marked by it and unmarked when they close without error.
void remove_on_interrupt(std::string_view path);

// Creates the file with ::open(path, flags, mode) (flags holding O_CREAT | O_EXCL, so it is this
// run's own) and marks it as unfinished, as one step: an interrupt that comes in between waits
// until the file is marked, and then ends the run, removing it. The descriptor, or -1 with
// errno set (EINTR once the run is being interrupted: nothing more is created then).
int create_marked(const std::string& path, int flags, int mode);

// The signal that is ending the run, 0 while none has come.
int interrupt_received();

// For tests: called between creating a file and marking it (null: nothing).
void set_create_hook_for_tests(void (*hook)());

// The file is finished (or gone): an interrupt leaves it alone.
void keep_on_interrupt(std::string_view path);

// For a file that is only a step of the run (a result still to be indexed, a part still to be
// renamed): closing it does not finish it, so it stays marked from its creation until
// keep_on_interrupt, or its removal, says otherwise. Call it before the file is created.
void hold_until_kept(std::string_view path);

// OutFile::close: the file is finished unless it is held.
void closed_without_error(std::string_view path);

}  // namespace ferlo
