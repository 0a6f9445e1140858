// transcription/audio_io/sample_conversion.cpp: down-mix and nearest-sample resampling.
#include "transcription/audio_io/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace quill::audio {

namespace {

// Mixes interleaved samples to mono and changes sample rates by picking existing samples, over a
// whole buffer or piece by piece. Both resamplers take the input at trunc(i × ratio) for output i,
// with ratio source ÷ target, and share saturating_u64 for the index and resampled_length for the
// final length. That sharing keeps their results equal, so a change to the arithmetic of one must
// be made in the other. A StreamingResampler carries its absolute input and output positions from
// push to push, and finish then settles the length.
constexpr std::size_t CANCEL_INTERVAL = 16'384;
// Outputs allocated at once (64 MiB); longer results grow block by block.
constexpr std::size_t EAGER_OUTPUTS = std::size_t(1) << 24;

} // namespace

std::uint64_t saturating_u64(float value)
{
    // 2^64 is exactly representable; every float below it converts without overflow.
    constexpr float top = 18446744073709551616.0F;
    // Negated because a comparison with NaN is false: value <= 0 would let NaN through to the
    // cast.
    if (!(value > 0.0F))
        return 0;   // NaN, zero and negative values
    if (value >= top)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_round_u64(float value) { return saturating_u64(std::round(value)); }

std::vector<float> mix_to_mono(std::span<float const> interleaved, std::uint16_t channels)
{
    std::vector<float> mono(mono_length(interleaved.size(), channels));
    mix_to_mono_into(interleaved, channels, std::span<float>(mono), [](float x) { return x; });
    return mono;
}

Result<std::vector<float>> resample_nearest(std::span<float const> samples, std::uint32_t source_rate,
    std::uint32_t target_rate, CancelTest const& cancelled)
{
    std::size_t const n = samples.size();
    if (n == 0)
        return std::vector<float> {};
    if (source_rate == target_rate)
        return std::vector<float>(samples.begin(), samples.end());
    // Empty input has already returned, so it succeeds whatever the rates.
    if (source_rate == 0 || target_rate == 0)
        return fail(fmt::format("Cannot resample audio from {} Hz to {} Hz: a sample rate of 0 is not valid",
            source_rate, target_rate));

    float const ratio = static_cast<float>(source_rate) / static_cast<float>(target_rate);
    auto const wanted = resampled_length(n, ratio);
    // The limit is in bytes, and it also catches a length that saturated at UINT64_MAX.
    if (wanted > std::numeric_limits<std::size_t>::max() / sizeof(float))
        return fail(fmt::format("Cannot resample {} samples from {} Hz to {} Hz: the result is too large", n,
            source_rate, target_rate));
    auto const out_len = static_cast<std::size_t>(wanted);

    // A long result grows as it is made, so that a cancellation also stops the memory it takes.
    std::vector<float> out(std::min<std::size_t>(out_len, EAGER_OUTPUTS));
    std::size_t const last = n - 1;
    for (std::size_t start = 0; start < out_len; start += CANCEL_INTERVAL) {
        if (cancelled && cancelled())
            return std::vector<float> {};
        std::size_t const end = std::min(out_len, start + CANCEL_INTERVAL);
        // Doubling keeps the number of copies low; the cap at out_len avoids spare elements.
        if (out.size() < end)
            out.resize(std::min(out_len, std::max(end, 2 * out.size())));
        float* target = out.data();
        for (std::size_t i = start; i < end; ++i) {
            // At 48 kHz to 16 kHz the ratio is 3, so outputs 0, 1, 2 take inputs 0, 3, 6. Beyond
            // 2^24 float rounding can carry the index past the end, hence the cap at last.
            auto const source = saturating_u64(static_cast<float>(i) * ratio);
            target[i] = samples[std::min<std::uint64_t>(source, last)];
        }
    }
    return out;
}

std::uint64_t resampled_length(std::uint64_t n, float ratio)
{
    // Two inputs at ratio 3 truncate to 0 and are raised to 1. Zero inputs would also give 1, so
    // callers handle those first.
    return std::max<std::uint64_t>(1, saturating_u64(static_cast<float>(n) / ratio));
}

StreamingResampler::StreamingResampler(std::uint32_t source_rate, std::uint32_t target_rate)
    : m_ratio(static_cast<float>(source_rate) / static_cast<float>(target_rate))
    , m_same_rate(source_rate == target_rate)
{
}

void StreamingResampler::push(std::span<float const> input, std::vector<float>& out)
{
    if (input.empty())
        return;
    std::uint64_t const end = m_received + input.size();
    if (m_same_rate) {
        out.insert(out.end(), input.begin(), input.end());
    } else {
        // Room for every output this piece can give (rounding may add one), written in place.
        std::size_t const before = out.size();
        std::size_t const room = static_cast<std::size_t>(static_cast<float>(input.size()) / m_ratio) + 2;
        out.resize(before + room);
        std::size_t written = 0;
        for (;;) {
            auto const source = saturating_u64(static_cast<float>(m_emitted) * m_ratio);
            if (source >= end)
                break;
            // The subtraction cannot wrap: the previous push stopped at the first source at or
            // past m_received. At ratio 3 with pieces of 4, the first push takes inputs 0 and 3,
            // and the second takes input 6 at index 2.
            float const sample = input[static_cast<std::size_t>(source - m_received)];
            if (written < room)
                out[before + written] = sample;
            else
                out.push_back(sample);
            ++written;
            ++m_emitted;
        }
        if (written < room)
            out.resize(before + written);
    }
    m_received = end;
    m_last = input.back();
}

void StreamingResampler::finish(std::vector<float>& out, std::size_t first_output) const
{
    if (m_received == 0 || m_same_rate)
        return;
    auto const length = resampled_length(m_received, m_ratio);
    if (length > std::numeric_limits<std::size_t>::max() - first_output)
        throw std::length_error("resampled audio is too long");
    // Four inputs at ratio 3 made two outputs, from inputs 0 and 3, but the length is trunc(4 / 3)
    // = 1, so the second is cut.
    out.resize(first_output + static_cast<std::size_t>(length), m_last);
}

} // namespace quill::audio
