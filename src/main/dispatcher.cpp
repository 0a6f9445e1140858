// main/dispatcher.cpp: finding a command and answering its call exactly once.
#include "main/dispatcher.h"

#include <exception>
#include <variant>

#include "shell/runtime.h"

namespace quill {

namespace {

// The outcome of a row: a value, or the answer already written as JSON text.
using Outcome = Result<std::variant<Json, std::string>>;

// Runs a row's body, turning an escaping exception into an error text so the call is still answered.
Outcome run_guarded(CommandRow const& row, shell::App const& app, shell::Call const& call)
{
    try {
        CommandArgs args(call.command, call.args);
        using Answer = std::variant<Json, std::string>;
        if (row.text_body)
            return Answer(std::in_place_index<1>, QUILL_TRY(row.text_body(app, args)));
        return Answer(std::in_place_index<0>, QUILL_TRY(row.body(app, args)));
    } catch (std::exception const& error) {
        return fail(fmt::format("Command {} failed: {}", row.name, error.what()));
    } catch (...) {
        return fail(fmt::format("Command {} failed", row.name));
    }
}

void answer(shell::Responder const& responder, Outcome outcome)
{
    if (!outcome)
        responder.reject(std::move(outcome).error());
    else if (auto* text = std::get_if<std::string>(&*outcome))
        responder.resolve_text(std::move(*text));
    else
        responder.resolve(std::get<Json>(std::move(*outcome)));
}

} // namespace

Dispatcher::Dispatcher(std::vector<CommandRow> rows)
    : m_rows(std::move(rows))
{
}

bool Dispatcher::dispatch(shell::App const& app, shell::Call& call) const
{
    auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](CommandRow const& r) { return r.name == call.command; });
    if (row == m_rows.end())
        return false;
    if (row->run == RunOn::Sync) {
        answer(call.responder, run_guarded(*row, app, call));
        return true;
    }
    // The task owns the call; arguments are taken inside it, so an argument error rejects from there.
    app.runtime().spawn([row = *row, app, call = std::move(call)] { answer(call.responder, run_guarded(row, app, call)); });
    return true;
}

bool invoke_handler(shell::App const& app, shell::Call& call)
{
    static Dispatcher const dispatcher(program_command_rows());
    return dispatcher.dispatch(app, call);
}

} // namespace quill
