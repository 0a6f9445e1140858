// platform/linux/child_environment.cpp
#include "platform/linux/child_environment.h"

#include <glib.h>

#include <string>
#include <vector>

namespace quill::platform {

namespace {

// Keeps the names of the environment variables this program set itself, so that a launch context
// can take them out again for programs the user opens.
std::vector<std::string>& set_here()
{
    static std::vector<std::string> names;
    return names;
}

} // namespace

void set_for_web_processes(env::Variable const& variable, char const* value)
{
    if (env::get(variable))
        return;   // The user's value, or ours from an earlier call.
    g_setenv(variable.name, value, FALSE);
    // Reached only when the variable was not set before, so the user's own variables stay out of
    // the list.
    set_here().emplace_back(variable.name);
}

GAppLaunchContext* user_launch_context()
{
    GAppLaunchContext* context = g_app_launch_context_new();
    for (auto const& name : set_here())
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

} // namespace quill::platform
