#pragma once

namespace vesk::halvane {

// The program's start-up and event loop: identity, single-instance lock, command line,
// banner, timed splash, main window. Returns the process exit code.
int runApplication(int argc, char **argv);

} // namespace vesk::halvane
