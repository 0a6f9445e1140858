// dictation/capture_callbacks.h: the microphone choice and what runs on the capture thread.
//
// Two callback pairs: the recording's (each block to the WAV file, and mixed to mono to the live
// worker) and the microphone check's (each block to a level reading, "mic-level" at most every
// 40 ms). Both run on the stream's capture thread, one call at a time. The recording callback holds
// the writer's lock for one block and takes the slot's lock only after letting it go.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "common/thread_annotations.h"
#include "dictation/recording_state.h"
#include "platform/audio_capture.h"
#include "shell/app.h"

namespace quill::dictation {

// The chosen input device and its default input configuration.
struct DeviceChoice {
    platform::InputDevice device;
    platform::InputConfig config;
};

// The default device with its default configuration; else the first listed device whose
// configuration can be read. "No microphone input device available. Connect a microphone in the
// host OS and try again." when there is none (also with no host or no sound server).
Result<DeviceChoice> pick_input_device(platform::AudioHost* host);

// -- Recording.

struct CaptureContext {
    std::shared_ptr<RecordingWriter> writer;
    std::uint32_t sample_rate { 0 };
    std::uint16_t channels { 0 };
};

// Writes every sample of the block to the WAV file (16-bit values of the conversion table), then
// hands the mono mix with the device's rate to forward_samples_to_chunker.
void record_callback(CaptureContext const& context, platform::SampleBlock const& block);

// "Error occurred on stream: {}" at error level; the recording goes on.
void stream_error_callback(std::string const& error);

// -- Microphone check.

inline constexpr std::chrono::milliseconds MIC_LEVEL_INTERVAL { 40 };
inline constexpr float MIC_LEVEL_GAIN = 1.2F;

// Payload of "mic-level": both values in [0, 1], written in their shortest float form.
struct MicLevel {
    float level { 0 };
    float peak { 0 };
    Json to_json() const;
};

// The time of the last "mic-level" event; starts 50 ms in the past so the first block is reported.
struct LastEmit {
    LastEmit();
    Mutex mutex;
    std::chrono::steady_clock::time_point at QUILL_GUARDED_BY(mutex);
};

struct MicCheckContext {
    shell::App app;
    std::shared_ptr<LastEmit> last_emit;
    std::uint16_t channels { 0 };
};

// The level of one mono block (RMS times the gain, and the peak, clamped); none for an empty block.
std::optional<MicLevel> mic_level_of(std::span<float const> mono);

// Emits "mic-level" for the block unless it is empty or the last event is less than 40 ms old.
void emit_mic_level(shell::App const& app, std::span<float const> mono, LastEmit& last_emit);

void mic_check_callback(MicCheckContext const& context, platform::SampleBlock const& block);

// "Mic check stream error: {}" at error level; the check goes on.
void mic_check_error_callback(std::string const& error);

} // namespace quill::dictation
