// main/progress_events.cpp
#include "main/progress_events.h"

#include "logging/log.h"

namespace quill {

// Turns a progress update into its JSON payload, sends that to the application's listeners and
// then logs the message. The step variant only fills in an update and takes the same path.
char const* to_string(WarmupState state)
{
    switch (state) {
    case WarmupState::Warming: return "warming";
    case WarmupState::Ready: return "ready";
    case WarmupState::Error: return "error";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

Json to_json(ProgressUpdate const& update)
{
    Json payload = Json::object();
    payload["message"] = update.message;
    // The key stays in the payload even without a number, as null.
    payload["progress"] = update.progress ? Json(*update.progress) : Json(nullptr);
    payload["state"] = to_string(update.state);
    return payload;
}

void emit_progress(shell::App const& app, ProgressUpdate update)
{
    // The event goes out before the record is written.
    (void)app.emit(TRANSCRIPTION_PROGRESS_EVENT, to_json(update));
    log::write(log::Level::Info, log::MAIN, update.message);   // Kept only when info records are.
}

void emit_progress_step(shell::App const& app, std::uint8_t percent, std::string message)
{
    emit_progress(app, ProgressUpdate { std::move(message), percent, WarmupState::Warming });
}

} // namespace quill
