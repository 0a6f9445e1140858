// main/run.h: the program's entry.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace quill {

// Assembles the shell (facilities in their order, the setup hook, the dispatcher), builds the
// application context on a thread with an 8 MiB stack and runs the shell until the program ends.
// Returns the process's exit code: 0, or 101 when start-up fails (a message is on standard error).
// args is the command line after the program's name; only a hand-over to a running instance
// carries it. Main thread, once.
int run(std::vector<std::string> args);

// The single-instance callback: brings the main window forward; the arguments and the folder of
// the second start are not read. UI thread.
void on_second_instance(shell::App const& app, std::vector<std::string> args, std::string cwd);

} // namespace quill
