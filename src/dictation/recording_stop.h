// dictation/recording_stop.h: stopping a dictation recording and turning it into text.
//
// stop_and_transcribe is shared by the record button (stop_recording) and the hotkey stop flow: it
// takes the recording out of the slot (the slot is Idle from then on), stops the capture, finishes
// the WAV file, ends the live worker and uses its transcript, or transcribes the whole file when
// the live one is blank or incomplete (an incomplete one is still the dictation when the file
// gives no text, fails or runs out of time), copies the text to the clipboard (a blank text leaves
// the clipboard as it was) and deletes the file.
// On a failure the file stays in the private recording folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "history/history_store.h"
#include "shell/app.h"

namespace quill::rt {
class Runtime;
}

namespace quill::dictation {

inline constexpr std::chrono::seconds STOP_TIMEOUT { 300 };
inline constexpr char const* STOP_TIMEOUT_TEXT = "Transcription timed out after 5 minutes";
inline constexpr char const* STOPPING_TEXT = "Stopping recording and preparing audio...";
inline constexpr char const* TRANSCRIPTION_COMPLETE_TEXT = "Transcription complete!";

// Replaces the clipboard's content with text; "Failed to copy to clipboard: {}" on failure.
Result<void> copy_to_clipboard(shell::App const& app, std::string const& text);

// Stops the running recording; gives the transcript (untrimmed, maybe empty) or the error text
// ("Not recording", "Failed to unwrap writer Arc", "Failed to finalize WAV file: {}",
// "Transcription failed: {}", "Failed to copy to clipboard: {}"). Sends no event. Blocking work
// (the whole-file transcription, the file's removal) runs on runtime's blocking pool.
Result<std::string> stop_and_transcribe(shell::App const& app, rt::Runtime& runtime);

// stop_and_transcribe with a time limit counted from the call. The recording is out of the slot
// when this returns, whatever the outcome. A stop that re-transcribes the file because its live text
// is incomplete delivers that text when the limit runs out first. Otherwise none when the limit ran
// out: the stop is abandoned where it waits, and nothing of it reaches the clipboard afterwards.
std::optional<Result<std::string>> stop_and_transcribe_within(shell::App const& app, rt::Runtime& runtime,
    std::chrono::milliseconds limit);

// What the record button's stop answers: the text as it was copied, and whether the history kept it.
// A history that could not store a non-blank text does not fail the stop (the text is delivered);
// its reason comes back so the window can say the dictation was not saved.
struct RecordingStopResult {
    std::string text;
    bool saved_to_history { false };
    std::optional<std::string> history_save_error;
};

// {"text", "savedToHistory", "historySaveError" (null unless an insert failed)}, in that order.
Json to_json(RecordingStopResult const& result);

// Stores a finished dictation's text as a microphone entry and sends "history-updated", unless the
// text is blank. Fills saved_to_history, or history_save_error with the store's reason (logged).
void keep_in_history(shell::App const& app, history::HistoryStore& store, RecordingStopResult& result);

// The record button's command: "Not recording" when idle (no event), else "Stopping recording and
// preparing audio..." progress, stop_and_transcribe within STOP_TIMEOUT on the application's runtime,
// and a history entry for a non-blank text ("history-updated" after it). A task.
Result<RecordingStopResult> stop_recording(shell::App const& app, history::HistoryStore& store);

} // namespace quill::dictation
