// transcription/progress_events.cpp
#include "transcription/progress_events.h"

#include <memory>
#include <mutex>

#include "logging/log.h"
#include "shell/events.h"

namespace quill {

namespace {

// The last warm-up report, registered in the application's state on first use.
struct LastWarmupReport {
    std::mutex mutex;
    std::optional<ProgressUpdate> update;   // Guarded by mutex.
};

std::shared_ptr<LastWarmupReport> last_report_holder(shell::App const& app)
{
    app.state().manage(std::make_shared<LastWarmupReport>());   // The first registration wins.
    return app.state().get<LastWarmupReport>();
}

} // namespace

char const* to_string(WarmupState state)
{
    switch (state) {
    case WarmupState::Warming: return "warming";
    case WarmupState::Ready: return "ready";
    case WarmupState::Error: return "error";
    }
    return "error";
}

Json to_json(ProgressUpdate const& update)
{
    Json payload = Json::object();
    payload["message"] = update.message;
    payload["progress"] = update.progress ? Json(*update.progress) : Json(nullptr);
    payload["state"] = to_string(update.state);
    return payload;
}

void send_warmup_report(shell::App const& app, ProgressUpdate const& update)
{
    auto holder = last_report_holder(app);
    {
        std::scoped_lock lock(holder->mutex);
        holder->update = update;
    }
    shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, to_json(update));
}

std::optional<ProgressUpdate> last_warmup_report(shell::App const& app)
{
    auto holder = last_report_holder(app);
    std::scoped_lock lock(holder->mutex);
    return holder->update;
}

void emit_progress(shell::App const& app, ProgressUpdate update)
{
    // The event goes out before the record is written.
    send_warmup_report(app, update);
    log::write(log::Level::Info, log::MAIN, update.message);   // Kept only when info records are.
}

void emit_progress_step(shell::App const& app, std::uint8_t percent, std::string message)
{
    emit_progress(app, ProgressUpdate { std::move(message), percent, WarmupState::Warming });
}

} // namespace quill
