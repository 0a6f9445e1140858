// main/quit_signal.cpp
#include "main/quit_signal.h"

#include <string>

#include "common/text.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_stop.h"
#include "history/history_store.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace quill {

namespace {

// Ends the program with code 0, at once when no dictation runs, otherwise from a worker that first
// stops the dictation and stores its text. Each way the saving can fail is logged and returns
// normally, so the exit still follows.
void exit_program(shell::App const& app)
{
    if (auto const& lifecycle = app.facilities().lifecycle)
        lifecycle->exit(0);
}

// Stops the running dictation within stop_limit and stores a non-blank text.
void keep_running_dictation(shell::App const& app, std::chrono::milliseconds stop_limit)
{
    // The result has two layers: an empty outer one means the time ran out, and a filled one holds
    // either the stopped dictation or the error of the stop.
    auto stopped = dictation::stop_and_transcribe_within(app, app.runtime(), stop_limit);
    if (!stopped) {
        log::warn(log::MAIN, "The running dictation did not stop in time; its recording is left for the next start");
        return;
    }
    if (!*stopped) {
        log::warn(log::MAIN, "Failed to stop the running dictation: {}", stopped->error());
        return;
    }
    dictation::RecordingStopResult result { std::move(**stopped) };
    // Text of nothing but white space, Unicode spaces included, makes no history entry.
    if (trim_unicode(result.text).empty())
        return;
    auto store = app.state().get<history::HistoryStore>();
    if (!store) {
        log::warn(log::MAIN, "The running dictation's text could not be saved: no history store");
        return;
    }
    dictation::keep_in_history(app, *store, result);
    // Success is logged only if the result is marked as saved.
    if (result.saved_to_history)
        log::info(log::MAIN, "Saved the running dictation to the history before quitting ({} chars)", result.text.size());
}

} // namespace

void quit_after_signal(shell::App const& app, std::string_view signal_name)
{
    quit_after_signal_within(app, signal_name, SIGNAL_STOP_LIMIT);
}

void quit_after_signal_within(shell::App const& app, std::string_view signal_name, std::chrono::milliseconds stop_limit)
{
    // Without a dictation the exit happens on the calling thread, with no worker involved.
    if (dictation::is_recording_slot_idle()) {
        exit_program(app);
        return;
    }
    log::info(log::MAIN, "Stopping the running dictation before quitting on {}", signal_name);
    // The stop needs the main loop (the clipboard is set there): it runs on a worker.
    app.runtime().spawn([app, stop_limit] {
        keep_running_dictation(app, stop_limit);
        exit_program(app);
    });
}

} // namespace quill
