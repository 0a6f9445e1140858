// platform/linux/pulse_audio_host.h: the capture facility on the PulseAudio client API.
//
// Every query and every stream opens a connection of its own, each driven by its own threaded main
// loop, so a stream's callbacks run on that stream's own thread. Connecting never waits longer than
// PULSE_CONNECT_LIMIT; a missing server reads as "no input device". A sink's monitor (what the
// speakers play) is never offered as a microphone, not even when the server makes it the default
// source, and a stream stays on its source: when that goes away the stream fails with an error
// rather than being moved to another source.
#pragma once

#include <chrono>

#include "platform/audio_capture.h"

namespace quill::platform {

// How long a connection attempt or a server request may take before it counts as failed.
inline constexpr std::chrono::milliseconds PULSE_CONNECT_LIMIT { 5000 };

// The fragment a record stream asks the server for, and the longest block a data callback gets
// (longer reads are cut into blocks of this length): about 10 ms, a sound card's usual period. Such
// a block is shorter than the 50 ms tail the live transcription tests for silence, so a pause costs
// no recognizer call until the detector closes a segment, and the level meter sees 25 readings a
// second.
inline constexpr std::chrono::milliseconds PULSE_BLOCK { 10 };

class PulseAudioHost final : public AudioHost {
public:
    std::optional<InputDevice> default_input_device() override;
    Result<InputConfig> default_input_config(InputDevice const& device) override;
    Result<std::vector<InputDevice>> input_devices() override;
    Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice const& device, StreamConfig const& config,
        SampleFormat format, DataCallback on_data, ErrorCallback on_error) override;
};

// The format a record stream asks the server for, given a source's own Pulse sample format
// (pa_sample_format_t): one this facility streams, as wide as the source's samples need. The server
// converts, so default_input_config answers this format, never one a stream cannot be built for;
// the byte order is always the machine's own.
SampleFormat stream_format_for_pulse(int pulse_format);

} // namespace quill::platform
