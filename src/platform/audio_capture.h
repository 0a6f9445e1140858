// platform/audio_capture.h: the audio capture facility (microphones and their input streams).
//
// platform/linux/pulse_audio_host.* implements it on the PulseAudio client API (also served by
// PipeWire's Pulse server); platform/fake/fake_audio_host.* replays scripted blocks for tests.
// A stream calls its data and error callbacks on a capture thread of its own, one call at a time,
// never on the UI thread. Destroying a stream stops the capture and returns only after that thread
// has ended, so no callback runs afterwards: never destroy one while holding a lock that the
// callbacks take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace quill::platform {

// Every sample format a device may report. Streams exist only for the five the program converts
// (I8, I16, I32, F32, F64); the others are reported as they are, so callers can refuse them.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64, Other };

// True for the five formats an input stream can be built for.
bool is_stream_format(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
    std::uint16_t channels { 0 };
    std::uint32_t sample_rate { 0 };
    SampleFormat format { SampleFormat::Other };
};

// What a stream is built with; the buffer size is always the facility's default.
struct StreamConfig {
    std::uint16_t channels { 0 };
    std::uint32_t sample_rate { 0 };
};

struct InputDevice {
    std::string id;   // The facility's own name for the device (a Pulse source name).
};

// One captured block of interleaved samples in the stream's format; valid during the call only.
using SampleBlock = std::variant<std::span<std::int8_t const>, std::span<std::int16_t const>, std::span<std::int32_t const>,
    std::span<float const>, std::span<double const>>;

using DataCallback = std::function<void(SampleBlock const&)>;
using ErrorCallback = std::function<void(std::string const& error)>;

class InputStream {
public:
    // Stops the capture and waits for the capture thread to end. Not from a callback.
    virtual ~InputStream() = default;
    // Starts delivering blocks. Fails with the facility's error text.
    virtual Result<void> play() = 0;
};

// The default host of the capture facility. Any thread except a capture thread.
class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The system's default input device; none when there is none (also when no sound server runs).
    virtual std::optional<InputDevice> default_input_device() = 0;
    virtual Result<InputConfig> default_input_config(InputDevice const& device) = 0;
    // Every device that can record, in the facility's order; empty when no sound server runs.
    virtual Result<std::vector<InputDevice>> input_devices() = 0;
    // A stream in the paused state. `format` is one of is_stream_format's five.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice const& device, StreamConfig const& config,
        SampleFormat format, DataCallback on_data, ErrorCallback on_error) = 0;
};

inline bool is_stream_format(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::F32:
    case SampleFormat::F64:
        return true;
    default:
        return false;
    }
}

} // namespace quill::platform
