// platform/linux/pulse_audio_host.h: the capture facility on the PulseAudio client API.
//
// Every query and every stream opens a connection of its own, each driven by its own threaded main
// loop, so a stream's callbacks run on that stream's own thread. Connecting never waits longer than
// PULSE_CONNECT_LIMIT; a missing server reads as "no input device".
#pragma once

#include <chrono>

#include "platform/audio_capture.h"

namespace quill::platform {

// How long a connection attempt or a server request may take before it counts as failed.
inline constexpr std::chrono::milliseconds PULSE_CONNECT_LIMIT { 5000 };

// The fragment a record stream asks the server for: blocks of about 100 ms of audio. Long enough
// that a block holds the 50 ms the live transcription tests for a silent tail (at any rate), short
// enough for a level meter and for little audio lost when a stream stops.
inline constexpr std::chrono::milliseconds PULSE_FRAGMENT { 100 };

class PulseAudioHost final : public AudioHost {
public:
    std::optional<InputDevice> default_input_device() override;
    Result<InputConfig> default_input_config(InputDevice const& device) override;
    Result<std::vector<InputDevice>> input_devices() override;
    Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice const& device, StreamConfig const& config,
        SampleFormat format, DataCallback on_data, ErrorCallback on_error) override;
};

// How a Pulse sample format (pa_sample_format_t) reads as ours: the width and kind are kept, the
// byte order is not (streams always ask for the machine's own order). Unsigned 8-bit, 24-bit and
// the companded formats stay what they are and are refused by the callers.
SampleFormat sample_format_from_pulse(int pulse_format);

} // namespace quill::platform
