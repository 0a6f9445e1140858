// transcription/audio_io/frame_to_mono.h: decoded FFmpeg frames to mono, by each frame's own
// channel count, kept in runs of one sample rate.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace quill::audio {

struct MonoRun {
    std::uint32_t sample_rate { 0 };
    std::vector<float> samples;
};

struct MonoRuns {
    std::vector<MonoRun> runs;   // consecutive runs always differ in rate

    std::size_t total_samples() const;
};

// Appends the frame's samples as mono (the frame's channels summed in order in 32-bit float and
// divided by their count, as mix_to_mono does) to the run of sample_rate, starting a new run when
// the rate changes. Integer formats are scaled to [-1, 1). Fails for a sample format that is not
// one of FFmpeg's plain integer or float formats.
Result<void> append_frame_as_mono(AVFrame const& frame, std::uint32_t sample_rate, MonoRuns& runs);

} // namespace quill::audio
