// transcription/warm_up.cpp
#include "transcription/warm_up.h"

#include <chrono>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"
#include "transcription/progress_events.h"
#include "transcription/models/model_discovery.h"
#include "transcription/recognizer.h"

namespace quill::transcription {

namespace {

using Clock = std::chrono::steady_clock;

// Makes the model files available, then creates the shared recognizer, which needs them, with a
// progress event and a log line around each stage. A failing stage returns at once, so the Ready
// event goes out only after both succeeded. Durations run on a steady clock, which changes to the
// system time don't disturb.
std::string since(Clock::time_point start, int decimals) { return format_duration(Clock::now() - start, decimals); }

} // namespace

Result<void> warm_up_recognizer(shell::App const& app)
{
    log::info(log::TRANSCRIPTION, "Sherpa warm-up: ensuring recognizer is ready...");
    auto const start = Clock::now();
    emit_progress(app, { "Preparing Sherpa model (first launch may take a minute)...", 5, WarmupState::Warming });

    QUILL_TRY(models::ensure_model_assets(app));
    log::info(log::TRANSCRIPTION, "Sherpa warm-up: model assets verified in {}", since(start, 2));

    emit_progress(app, { "Initialising Sherpa recognizer...", 90, WarmupState::Warming });
    // A second start time, so the log line below gives creation alone; the closing messages count
    // from start and include the asset stage.
    auto const init_start = Clock::now();
    QUILL_TRY(shared_recognizer());   // The reference is released at once.
    log::info(log::TRANSCRIPTION, "Sherpa warm-up: recognizer init took {}", since(init_start, 2));

    emit_progress(app, { fmt::format("Sherpa model ready. Warm-up took {}", since(start, 1)), 100, WarmupState::Ready });
    log::info(log::TRANSCRIPTION, "Sherpa warm-up complete in {}", since(start, 1));
    return {};
}

} // namespace quill::transcription
