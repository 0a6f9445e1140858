// dictation/recording_stop.cpp: the steps of a stop, the choice of transcript and the time limit.
#include "dictation/recording_stop.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>

#include "common/text.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_state.h"
#include "history/history_commands.h"
#include "logging/log.h"
#include "shell/events.h"
#include "transcription/progress_events.h"
#include "shell/runtime.h"
#include "transcription/file_transcription.h"

namespace quill::dictation {

namespace {

bool is_blank(std::string const& text) { return trim_unicode(text).empty(); }

// Whether a stop may still show its result. A stop that its time limit gave up must not reach the
// clipboard afterwards; one that already reached it, or that holds a live text to deliver when the
// whole-file transcription runs past the limit, is waited for instead of given up.
//   Running -> Delivering        [claim]          the stop goes on to the clipboard
//   Running -> HoldingFallback   [hold_fallback]  a live text in hand, the file being transcribed
//   HoldingFallback -> Delivering [claim]         by the deadline at the latest
//   Running -> Abandoned         [abandon]        the waiter's limit ran out first
class Delivery {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    explicit Delivery(Deadline deadline = std::nullopt)
        : m_deadline(deadline)
    {
    }

    // When the waiter gives up, if it does.
    Deadline deadline() const { return m_deadline; }
    // The stop, before the clipboard: false when it was given up.
    bool claim() { return move(State::Running, State::Delivering) || move(State::HoldingFallback, State::Delivering); }
    // The stop, with a live text to fall back on: false when it was given up.
    bool hold_fallback() { return move(State::Running, State::HoldingFallback); }
    // The waiter, when the limit ran out: false when the stop delivers or holds a fallback.
    bool abandon() { return move(State::Running, State::Abandoned); }

private:
    enum class State { Running, HoldingFallback, Delivering, Abandoned };
    bool move(State from, State next) { return m_state.compare_exchange_strong(from, next); }

    Deadline const m_deadline;
    std::atomic<State> m_state { State::Running };
};

// Sends Finish, waits for the worker's end and gives its result; a worker that failed counts as no
// transcript.
transcription::LiveTranscript finish_chunked_worker(transcription::ChunkedWorkerHandle worker)
{
    (void)worker.sender.send_finish();
    try {
        return worker.transcript.get();
    } catch (std::exception const& error) {
        log::error(log::TRANSCRIPTION, "Chunked worker join error: {}", error.what());
        return {};
    }
}

// The whole file's transcript, or none when the deadline passed first (the transcription goes on
// unobserved on the blocking pool and its result is dropped).
std::optional<Result<std::string>> transcribe_recording_file(std::filesystem::path const& path, rt::Runtime& runtime,
    Delivery::Deadline deadline)
{
    log::info(log::COMMANDS, "Attempting transcription with Sherpa-ONNX...");
    Result<std::string> text;
    try {
        auto transcript = runtime.spawn_blocking([path] { return transcription::transcribe_file(path); });
        if (deadline && transcript.wait_until(*deadline) != std::future_status::ready)
            return std::nullopt;
        text = transcript.get();
    } catch (std::exception const& error) {
        text = fail(std::string("Transcription task failed: ") + error.what());
    }
    if (!text)
        return fail("Transcription failed: " + text.error());
    return text;
}

// The live transcript when it is whole and not blank; else the file's, falling back to a live text
// that is incomplete rather than losing it: when the file gives no text, fails, or runs past the
// stop's time limit. When the file could not be finished (a full disk), the live transcript is the
// dictation.
Result<std::string> choose_transcript(Result<void> const& file_finished, transcription::LiveTranscript const& live,
    std::filesystem::path const& path, rt::Runtime& runtime, Delivery& delivery)
{
    bool const live_usable = live.text && !is_blank(*live.text);
    if (!file_finished) {
        if (!live_usable)
            return fail("Failed to finalize WAV file: " + file_finished.error());
        log::warn(log::COMMANDS, "Failed to finalize WAV file: {}; using the live transcript", file_finished.error());
        return *live.text;
    }
    if (live_usable && !live.incomplete) {
        log::info(log::COMMANDS, "Using chunked transcript ({} chars)", live.text->size());
        return *live.text;
    }
    if (!live_usable) {
        log::warn(log::COMMANDS, "Chunked transcript unavailable or empty, using offline transcription");
        return *transcribe_recording_file(path, runtime, std::nullopt);
    }
    log::warn(log::COMMANDS, "Chunked transcript is incomplete, using offline transcription");
    if (!delivery.hold_fallback())
        return fail(STOP_TIMEOUT_TEXT);   // Given up by its time limit: the waiter has answered already.
    auto file_text = transcribe_recording_file(path, runtime, delivery.deadline());
    if (!file_text) {
        log::warn(log::COMMANDS, "Offline transcription ran past the time limit; using the incomplete chunked transcript");
        return *live.text;
    }
    if (!*file_text || is_blank(**file_text)) {
        log::warn(log::COMMANDS, "Offline transcription gave no text; using the incomplete chunked transcript");
        return *live.text;
    }
    return *file_text;
}

// Everything of a stop after the recording was taken out of the slot.
Result<std::string> stop_and_deliver(shell::App const& app, rt::Runtime& runtime, RecordingState state, Delivery& delivery)
{
    state.stream.reset();   // Joins the capture thread, outside the slot's lock.
    if (state.writer.use_count() != 1)
        return fail("Failed to unwrap writer Arc");
    std::optional<WavWriter> wav;
    {
        MutexLock lock(state.writer->mutex);
        if (state.writer->wav)
            wav.emplace(std::move(*state.writer->wav));
        state.writer->wav.reset();
    }
    state.writer.reset();
    Result<void> finished = wav ? wav->finish() : fail("The recording file was finished already");
    auto live = finish_chunked_worker(std::move(state.worker));
    auto text = QUILL_TRY(choose_transcript(finished, live, state.path, runtime, delivery));

    if (!delivery.claim())
        return fail(STOP_TIMEOUT_TEXT);   // Given up by its time limit: the waiter has answered already.
    if (is_blank(text)) {
        // Nothing was heard (a double press, a muted microphone): what the user had copied stays.
        log::info(log::COMMANDS, "Transcript is blank; the clipboard is left as it was");
    } else {
        log::info(log::COMMANDS, "Copying to clipboard...");
        QUILL_TRY(copy_to_clipboard(app, text));
    }
    log::info(log::COMMANDS, "Cleaning up temp file...");
    try {
        runtime.run_blocking([path = state.path] {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        });
    } catch (std::exception const&) {
        // The file's removal is not the stop's concern.
    }
    log::info(log::COMMANDS, "Stop recording complete");
    log::info(log::COMMANDS, "Recording stopped and transcription ready");
    return text;
}

} // namespace

Result<void> copy_to_clipboard(shell::App const& app, std::string const& text)
{
    auto const& clipboard = app.facilities().clipboard;
    if (!clipboard)
        return fail("Failed to copy to clipboard: no clipboard is available");
    if (auto written = clipboard->write_text(text); !written)
        return fail("Failed to copy to clipboard: " + written.error());
    return {};
}

Result<std::string> stop_and_transcribe(shell::App const& app, rt::Runtime& runtime)
{
    auto state = QUILL_TRY(take_recording());   // The slot is Idle from here on.
    Delivery delivery;
    return stop_and_deliver(app, runtime, std::move(state), delivery);
}

std::optional<Result<std::string>> stop_and_transcribe_within(shell::App const& app, rt::Runtime& runtime,
    std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    // Taken here rather than on the blocking pool: once this returns, even given up before the
    // pool's thread began, the recording is no longer running and the next start finds the slot Idle.
    auto state = take_recording();
    if (!state)
        return Result<std::string>(tl::unexpected(state.error()));
    auto delivery = std::make_shared<Delivery>(deadline);
    auto stop = runtime.spawn_blocking([app, &runtime, delivery, state = std::move(*state)]() mutable {
        return stop_and_deliver(app, runtime, std::move(state), *delivery);
    });
    if (stop.wait_until(deadline) != std::future_status::ready && delivery->abandon())
        return std::nullopt;   // The stop goes on unobserved; it leaves its file and the clipboard alone.
    try {
        return stop.get();
    } catch (std::exception const& error) {
        return Result<std::string>(fail(std::string("Stop task failed: ") + error.what()));
    }
}

Json to_json(RecordingStopResult const& result)
{
    Json json = Json::object();
    json["text"] = result.text;
    json["savedToHistory"] = result.saved_to_history;
    json["historySaveError"] = result.history_save_error ? Json(*result.history_save_error) : Json(nullptr);
    return json;
}

Result<RecordingStopResult> stop_recording(shell::App const& app, history::HistoryStore& store)
{
    if (is_recording_slot_idle())
        return fail("Not recording");
    shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, STOPPING_TEXT);
    auto outcome = stop_and_transcribe_within(app, app.runtime(), STOP_TIMEOUT);
    if (!outcome) {
        shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, STOP_TIMEOUT_TEXT);
        return fail(STOP_TIMEOUT_TEXT);
    }
    if (!*outcome) {
        shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, "Error: " + outcome->error());
        return tl::unexpected(outcome->error());
    }
    RecordingStopResult result { std::move(**outcome) };
    shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, TRANSCRIPTION_COMPLETE_TEXT);
    keep_in_history(app, store, result);
    return result;
}

void keep_in_history(shell::App const& app, history::HistoryStore& store, RecordingStopResult& result)
{
    if (is_blank(result.text))
        return;
    if (auto entry = store.insert_history_entry(result.text, history::Microphone {})) {
        result.saved_to_history = true;
        shell::events::send(app, shell::events::HISTORY_UPDATED);
    } else {
        log::warn(log::MAIN, "Failed to save transcription to history: {}", entry.error());
        result.history_save_error = entry.error();
    }
}

} // namespace quill::dictation
