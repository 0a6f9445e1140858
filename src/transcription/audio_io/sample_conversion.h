// transcription/audio_io/sample_conversion.h: down-mix, nearest-sample resampling and the
// saturating conversions they rest on.
//
// Both operations stay in 32-bit float arithmetic on purpose: their results are defined sample by
// sample, so the live worker, the capture callbacks and the file decoders all agree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "transcription/audio_io/decoded_audio.h"

namespace quill::audio {

// Interleaved samples to mono: each complete frame of `channels` samples becomes their sum (added
// in order) divided by channels; an incomplete trailing frame is dropped. Below 2 channels: a
// copy. Any thread.
std::vector<float> mix_to_mono(std::span<float const> interleaved, std::uint16_t channels);

// The number of samples mix_to_mono gives for `samples` interleaved samples.
inline std::size_t mono_length(std::size_t samples, std::uint16_t channels)
{
    return channels < 2 ? samples : samples / channels;
}

// mix_to_mono of the samples that `value` turns each interleaved sample into, written into mono
// (mono_length samples), with the same arithmetic. Any thread.
template <typename T, typename Value>
void mix_to_mono_into(std::span<T const> interleaved, std::uint16_t channels, std::span<float> mono, Value const& value)
{
    std::size_t const frames = mono_length(interleaved.size(), channels);
    T const* in = interleaved.data();
    if (channels < 2) {
        for (std::size_t f = 0; f < frames; ++f)
            mono[f] = value(in[f]);
        return;
    }
    float const divisor = static_cast<float>(channels);
    if (channels == 2) {
        for (std::size_t f = 0; f < frames; ++f)
            mono[f] = (value(in[2 * f]) + value(in[2 * f + 1])) / divisor;
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0F;
        for (std::size_t c = 0; c < channels; ++c)
            sum += value(in[f * channels + c]);
        mono[f] = sum / divisor;
    }
}

// Nearest-sample resampling from source_rate to target_rate, no filtering. Empty input gives an
// empty result and equal rates a copy, without asking cancelled. Otherwise cancelled is asked
// before every 16,384th output (the first included) and true gives an empty result at once.
// A rate of 0 is refused with a message rather than divided by. Any thread.
Result<std::vector<float>> resample_nearest(std::span<float const> samples, std::uint32_t source_rate,
    std::uint32_t target_rate, CancelTest const& cancelled);

// resample_nearest for audio that arrives in pieces: push each piece as it comes, then finish.
// The outputs are exactly those resample_nearest gives for all the pieces joined, while only the
// outputs are kept: output i is input min(trunc(i × ratio), n − 1), and trunc(i × ratio) only grows
// with i, so each output can be taken as soon as its input has arrived, and those past the end
// are the last input repeated. Rates must be non-zero.
class StreamingResampler {
public:
    StreamingResampler(std::uint32_t source_rate, std::uint32_t target_rate);

    // Appends to out the outputs whose input is in input or before it.
    void push(std::span<float const> input, std::vector<float>& out);
    // Makes out, which holds every output of this resampler and nothing before it, the final
    // result: cut to its length, or filled to it with the last input.
    void finish(std::vector<float>& out, std::size_t first_output) const;
    std::uint64_t inputs() const { return m_received; }

private:
    float m_ratio;
    bool m_same_rate;
    std::uint64_t m_received { 0 };
    std::uint64_t m_emitted { 0 };
    float m_last { 0.0F };
};

// The output length of resample_nearest for n inputs at ratio source ÷ target (n > 0).
std::uint64_t resampled_length(std::uint64_t n, float ratio);

// A float truncated toward zero into [0, UINT64_MAX]: NaN and negative values give 0, values past
// the top give UINT64_MAX. (A plain conversion of such values is undefined.)
std::uint64_t saturating_u64(float value);

// The same rounded to the nearest integer, halves away from zero.
std::uint64_t saturating_round_u64(float value);

} // namespace quill::audio
