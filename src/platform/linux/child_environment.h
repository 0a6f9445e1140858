// platform/linux/child_environment.h: variables the program sets for the processes WebKit starts.
//
// WebKit's web and network processes start with the program's environment, so what the program
// wants of them (the page painted on the CPU, the allocator's arena limit) it sets in its own
// environment before the first web view, unless the user set the variable already. A program the
// user opens through ours (the browser for a link, the file manager for a folder) starts with the
// environment as the user had it: user_launch_context() unsets what was set here.
#pragma once

#include <gio/gio.h>

#include "common/environment.h"

namespace quill::platform {

// Sets the variable to value unless it is set already, and remembers that it did. UI thread,
// before the first web view.
void set_for_web_processes(env::Variable const& variable, char const* value);

// A new launch context (the caller unrefs it) for a program the user opens: every variable
// set_for_web_processes set is unset in it. UI thread.
GAppLaunchContext* user_launch_context();

} // namespace quill::platform
