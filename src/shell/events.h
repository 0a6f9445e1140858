// shell/events.h: every event the native side sends to the page, with what it carries.
//
// The one list: a sender takes its event from here and sends it with send(), whose overloads take
// only a payload of the event's shape (nothing, a text, or a record: a JSON object). The README's
// table of events and the page's own list (frontend/src/bridge/types.ts, `Events`) are checked
// against ALL_EVENTS (events_test.cpp).
#pragma once

#include <cassert>
#include <concepts>
#include <string_view>

#include "common/json.h"
#include "shell/app.h"

namespace quill::shell::events {

// The payloads an event may carry; an event may allow more than one.
enum Shape : unsigned { NOTHING = 1U, TEXT = 2U, RECORD = 4U };

struct EventSpec {
    std::string_view name;
    std::string_view payload;   // As the README's table says it.
    std::string_view sent;      // When it is sent, likewise.
};

template <unsigned Shapes>
struct Event {
    EventSpec spec;
};

inline constexpr Event<TEXT | RECORD> TRANSCRIPTION_PROGRESS { { "transcription-progress",
    "a text, or the warm-up's report `{message, progress, state}`",
    "a stop's or an import's steps (text); model discovery's and the warm-up's steps (report)" } };
inline constexpr Event<RECORD> TRANSCRIPTION_PARTIAL { { "transcription-partial", "`{text, is_final, aggregate}`",
    "the live worker decoded a chunk of a running recording" } };
inline constexpr Event<NOTHING> START_RECORDING { { "start-recording", "null", "the hotkey started a recording" } };
inline constexpr Event<TEXT> STOP_RECORDING { { "stop-recording", "the transcript", "the hotkey stopped a recording" } };
inline constexpr Event<TEXT> RECORDING_ERROR { { "recording-error", "the reason",
    "a hotkey press could not start or stop a recording" } };
inline constexpr Event<NOTHING> HISTORY_UPDATED { { "history-updated", "null", "the history changed" } };
inline constexpr Event<RECORD> MIC_LEVEL { { "mic-level", "`{level, peak}`", "the microphone check or a recording measured a block" } };
inline constexpr Event<RECORD> MIC_CHECK_STOPPED { { "mic-check-stopped", "`{reason}`", "the microphone check ended" } };
inline constexpr Event<RECORD> HOTKEY_STATUS { { "hotkey-status", "`{ok, message, accelerator}`",
    "the global hotkey was set up, changed or lost" } };
inline constexpr Event<NOTHING> MODELS_NEED_DOWNLOAD { { "models-need-download", "null",
    "the warm-up found no model, or one that does not load" } };
inline constexpr Event<RECORD> MODEL_DOWNLOAD_STATE { { "model-download-state", "`{type, data}`",
    "the model download moved on a stage or a step" } };

inline constexpr EventSpec ALL_EVENTS[] = {
    TRANSCRIPTION_PROGRESS.spec, TRANSCRIPTION_PARTIAL.spec, START_RECORDING.spec, STOP_RECORDING.spec,
    RECORDING_ERROR.spec, HISTORY_UPDATED.spec, MIC_LEVEL.spec, MIC_CHECK_STOPPED.spec, HOTKEY_STATUS.spec,
    MODELS_NEED_DOWNLOAD.spec, MODEL_DOWNLOAD_STATE.spec,
};

namespace detail {
// Delivery fails only when the window the bridge serves is gone, as the program ends: no one is
// left to tell, so a sender has nothing to do with the failure.
inline void deliver(App const& app, std::string_view name, Json const& payload)
{
    (void)app.emit(name, payload);
}
} // namespace detail

// Sends an event to every listener of app. Any thread.
template <unsigned Shapes>
    requires((Shapes & NOTHING) != 0)
void send(App const& app, Event<Shapes> const& event)
{
    detail::deliver(app, event.spec.name, Json(nullptr));
}

template <unsigned Shapes>
    requires((Shapes & TEXT) != 0)
void send(App const& app, Event<Shapes> const& event, std::string_view text)
{
    detail::deliver(app, event.spec.name, Json(text));
}

template <unsigned Shapes, std::same_as<Json> Record>
    requires((Shapes & RECORD) != 0)
void send(App const& app, Event<Shapes> const& event, Record const& record)
{
    assert(record.is_object());
    detail::deliver(app, event.spec.name, record);
}

} // namespace quill::shell::events
