// main/quit_signal.h: ending the program on a termination signal without losing a dictation.
#pragma once

#include <chrono>
#include <string_view>

#include "shell/app.h"

namespace quill {

// How long the stop of a dictation running at a termination signal may take: its live text is
// kept; the whole-file pass runs only while this lasts.
inline constexpr std::chrono::seconds SIGNAL_STOP_LIMIT { 4 };

// Ends the program as the tray's Quit does (exit code 0), after a termination signal. A running
// dictation is stopped first and its text stored in the history, whoever started it (the record
// button or the hotkey), so a logout in the middle of one keeps what was said. Returns at once:
// the stop runs on the application's runtime and ends the program when it is done. UI thread.
void quit_after_signal(shell::App const& app, std::string_view signal_name);

// The same with another limit for the stop (a test's, on a machine too busy for 4 s).
void quit_after_signal_within(shell::App const& app, std::string_view signal_name, std::chrono::milliseconds stop_limit);

} // namespace quill
