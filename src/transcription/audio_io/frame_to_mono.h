// transcription/audio_io/frame_to_mono.h: decoded FFmpeg frames to 16 kHz mono as they arrive,
// each frame mixed by its own channel count and resampled by its own rate.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "transcription/audio_io/sample_conversion.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace quill::audio {

// The decoded audio so far, at TARGET_SAMPLE_RATE. Consecutive frames of one rate form a run that
// is resampled as one piece, exactly as resample_nearest would resample it whole.
class MonoCollector {
public:
    // Room for about `samples` outputs, so that a long file is not copied as it grows.
    void reserve(std::size_t samples) { m_samples.reserve(samples); }

    // Mixes the frame to mono (its channels summed in order in 32-bit float and divided by their
    // count, as mix_to_mono does; integer formats scaled to [-1, 1)) and resamples it from
    // sample_rate, starting a new run when the rate changes. Fails for a sample format that is
    // not one of FFmpeg's plain integer or float formats.
    Result<void> append(AVFrame const& frame, std::uint32_t sample_rate);

    // Samples decoded before resampling, over every run.
    std::uint64_t decoded_samples() const { return m_decoded; }

    // 16 kHz samples that everything appended so far gives, whether kept or only counted.
    std::uint64_t result_samples() const;

    // From now on frames are only counted, and the samples kept so far are let go: an over-long
    // file is still decoded to its end, so that its refusal names the duration it decodes to,
    // while its memory stays bounded.
    void stop_keeping();
    bool keeps_samples() const { return m_keeping; }

    // The 16 kHz result; the collector is used up. Only while it keeps samples.
    std::vector<float> finish() &&;

private:
    struct Run {
        std::uint32_t sample_rate;
        StreamingResampler resampler;
        std::size_t first_output;
        std::uint64_t counted { 0 };   // inputs only counted, after stop_keeping
    };
    void finish_run();

    std::vector<float> m_samples;
    std::vector<Run> m_runs;
    std::vector<float> m_frame;   // the current frame in mono, reused
    std::uint64_t m_decoded { 0 };
    bool m_keeping { true };
};

} // namespace quill::audio
