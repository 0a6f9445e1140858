// main/progress_events.h: "transcription-progress" reports of model discovery and warm-up.
//
// The report goes to every listener of the application and, at info level, to the log.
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

inline constexpr char const* TRANSCRIPTION_PROGRESS_EVENT = "transcription-progress";

// {"message":...,"progress":N|null,"state":"warming"|"ready"|"error"}, keys in that order.
Json to_json(ProgressUpdate const& update);
char const* to_string(WarmupState state);

// Sends the update, dropping a failed send, then writes its message as an info record (target
// "quillotrane"). Any thread.
void emit_progress(shell::App const& app, ProgressUpdate update);

// emit_progress with a warming-state update built from percent and message.
void emit_progress_step(shell::App const& app, std::uint8_t percent, std::string message);

} // namespace quill
