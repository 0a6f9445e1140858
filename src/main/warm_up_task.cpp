// main/warm_up_task.cpp
//
// The events here go out through send_warmup_report, not emit_progress: only the log lines below
// are written, not the messages of the events.
#include "main/warm_up_task.h"

#include <exception>
#include <future>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "logging/log.h"
#include "shell/events.h"
#include "transcription/progress_events.h"
#include "shell/runtime.h"
#include "transcription/models/model_discovery.h"
#include "transcription/models/model_places.h"
#include "transcription/warm_up.h"

namespace quill {

namespace {

void send_progress(shell::App const& app, std::string message, std::optional<std::uint8_t> progress, WarmupState state)
{
    send_warmup_report(app, ProgressUpdate { std::move(message), progress, state });
}

} // namespace

void run_model_warm_up(shell::App app) { run_model_warm_up(std::move(app), transcription::warm_up_recognizer); }

void run_model_warm_up(shell::App app, WarmUpJob warm_up)
{
    log::info(log::MAIN, "Sherpa warm-up task started");
    send_progress(app, "Checking for models...", 0, WarmupState::Warming);

    Result<void> outcome;
    std::optional<std::string> fault;   // Set when the job itself failed instead of returning an outcome.
    try {
        // The pool grows while this worker waits, so waiting here starves no one.
        outcome = app.runtime().run_blocking([app, warm_up = std::move(warm_up)] { return warm_up(app); });
    } catch (std::exception const& exception) {
        fault = exception.what();
    } catch (...) {
        fault = "the warm-up job ended with an exception that carries no message";
    }

    if (fault) {
        log::error(log::MAIN, "Sherpa warm-up task panicked: {}", *fault);
        send_progress(app, "Sherpa warm-up task failed unexpectedly.", std::nullopt, WarmupState::Error);
    } else if (outcome) {
        models::clear_model_unloadable();
        log::info(log::MAIN, "Sherpa warm-up task completed");
        send_progress(app, "Sherpa model ready.", 100, WarmupState::Ready);
    } else if (outcome.error().kind() == ErrorKind::ModelsNeedDownload) {
        log::warn(log::MAIN, "Models not found, download required");
        send_progress(app, "Models not found. Please download models to continue.", std::nullopt, WarmupState::Error);
        shell::events::send(app, shell::events::MODELS_NEED_DOWNLOAD);
    } else {
        log::error(log::MAIN, "Failed to warm up Sherpa model: {}", outcome.error());
        send_progress(app, fmt::format("Warm-up failed: {}", outcome.error()), std::nullopt, WarmupState::Error);
        // The model is there but did not load (a file cut short, say): the page offers the download,
        // which replaces it.
        if (outcome.error().kind() == ErrorKind::ModelRefused && models::model_files_present()) {
            models::mark_model_unloadable(outcome.error());
            shell::events::send(app, shell::events::MODELS_NEED_DOWNLOAD);
        }
    }
}

} // namespace quill
