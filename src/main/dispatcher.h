// main/dispatcher.h: the single entry through which the front end reaches the native side.
//
// A call names a command and carries one JSON object of named arguments. The dispatcher finds the
// command by its exact name, takes its arguments in the row's key order, runs the body on the calling
// thread (sync) or as a task on the application's runtime (task), and answers the call exactly once
// with the body's JSON result or its error text.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "main/command_args.h"
#include "shell/app.h"
#include "shell/call.h"

namespace quill {

enum class RunOn { Sync, Task };

struct CommandRow {
    std::string_view name;
    RunOn run;
    // Takes the arguments in the row's key order, then runs the body.
    std::function<Result<Json>(shell::App const&, CommandArgs const&)> body;
    // Instead of body, for answers too large to build as a JSON value: the answer already written
    // as JSON text (ASCII only, as the bridge writes JSON).
    std::function<Result<std::string>(shell::App const&, CommandArgs const&)> text_body {};
};

class Dispatcher {
public:
    explicit Dispatcher(std::vector<CommandRow> rows);

    // True when the name is in the table, also when the call is then rejected; false (the call left
    // unanswered for the shell) for any other name. A sync call has been answered when this returns.
    bool dispatch(shell::App const& app, shell::Call& call) const;

private:
    std::vector<CommandRow> m_rows;
};

// The program's command table (main/command_table.cpp).
std::vector<CommandRow> program_command_rows();

// The dispatcher the shell installs: dispatch() over the program's table. UI thread.
bool invoke_handler(shell::App const& app, shell::Call& call);

} // namespace quill
