// transcription/progress_events.h: "transcription-progress" reports of model discovery and warm-up.
//
// The report goes to every listener of the application and, at info level, to the log. The last
// one is kept in the application's state, so a page that subscribes after the warm-up has ended
// (or failed) can still learn where it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "shell/app.h"

namespace quill {

enum class WarmupState { Warming, Ready, Error };

struct ProgressUpdate {
    std::string message;
    std::optional<std::uint8_t> progress;   // 0 to 100; none is sent as null.
    WarmupState state { WarmupState::Warming };
};

// {"message":...,"progress":N|null,"state":"warming"|"ready"|"error"}, keys in that order.
Json to_json(ProgressUpdate const& update);
char const* to_string(WarmupState state);

// Keeps the update as the last report, then sends it, dropping a failed send. Any thread.
void send_warmup_report(shell::App const& app, ProgressUpdate const& update);

// The last report sent through send_warmup_report or emit_progress, none before the first. Any
// thread. Kept before it is sent: a page that asks after subscribing sees nothing older than
// the events that reach it afterwards.
std::optional<ProgressUpdate> last_warmup_report(shell::App const& app);

// send_warmup_report, then writes the message as an info record (target "quillotrane"). Any
// thread.
void emit_progress(shell::App const& app, ProgressUpdate update);

// emit_progress with a warming-state update built from percent and message.
void emit_progress_step(shell::App const& app, std::uint8_t percent, std::string message);

} // namespace quill
