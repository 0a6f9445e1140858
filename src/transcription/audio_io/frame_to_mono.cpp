// transcription/audio_io/frame_to_mono.cpp: decoded frames to 16 kHz mono floats.
#include "transcription/audio_io/frame_to_mono.h"

#include <cstring>

#include <fmt/format.h>

#include "logging/log.h"
#include "transcription/audio_io/decode_steps.h"
#include "transcription/audio_io/ffmpeg_library.h"

namespace quill::audio {

namespace {

// One sample of type T as a float in [-1, 1).
template <typename T>
float to_float(T value)
{
    // Integers are divided by half their range, so int16 -32768 gives -1 and 16384 gives 0.5.
    // Unsigned 8-bit is centred on 128 first: 0 gives -1 and 128 gives 0. Float and double are not
    // clamped.
    if constexpr (std::is_same_v<T, float>)
        return value;
    else if constexpr (std::is_same_v<T, double>)
        return static_cast<float>(value);
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return static_cast<float>(static_cast<int>(value) - 128) / 128.0F;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return static_cast<float>(value) / 32768.0F;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return static_cast<float>(value) / 2147483648.0F;
    else
        return static_cast<float>(value) / 9223372036854775808.0F;
}

// The frame's samples summed across channels in order and divided by the channel count.
template <typename T>
void mix_frame(AVFrame const& frame, bool planar, int channels, float* out)
{
    auto const frames = static_cast<std::size_t>(frame.nb_samples);
    auto const count = static_cast<std::size_t>(channels);
    float const divisor = static_cast<float>(channels);
    // Planar frames hold one buffer per channel; packed frames hold all channels in buffer 0,
    // where sample i of channel c sits at i × count + c.
    if (planar) {
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0F;
            for (std::size_t c = 0; c < count; ++c) {
                T value;
                // Copying the bytes reads a T from a byte buffer without needing it to be aligned
                // for T.
                std::memcpy(&value, frame.extended_data[c] + i * sizeof(T), sizeof(T));
                sum += to_float(value);
            }
            out[i] = channels < 2 ? sum : sum / divisor;
        }
        return;
    }
    auto const* data = frame.extended_data[0];
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0F;
        for (std::size_t c = 0; c < count; ++c) {
            T value;
            std::memcpy(&value, data + (i * count + c) * sizeof(T), sizeof(T));
            sum += to_float(value);
        }
        out[i] = channels < 2 ? sum : sum / divisor;
    }
}

} // namespace

// Settles the length of the newest run. It resizes m_samples from that run's first_output, so it
// must come before a later run adds anything.
void MonoCollector::finish_run()
{
    if (!m_runs.empty())
        m_runs.back().resampler.finish(m_samples, m_runs.back().first_output);
}

std::vector<float> MonoCollector::finish() &&
{
    // No rate change follows the last run to close it, so it is closed here.
    finish_run();
    return std::move(m_samples);
}

std::uint64_t MonoCollector::result_samples() const
{
    // Runs are converted one by one because each has its own rate. A run that was partly kept and
    // partly counted has both parts added first, so it is converted as one length.
    std::uint64_t total = 0;
    for (auto const& run : m_runs)
        total += samples_at_target_rate(run.resampler.inputs() + run.counted, run.sample_rate);
    return total;
}

void MonoCollector::stop_keeping()
{
    m_keeping = false;
    // The swap releases the memory, which clear() would keep as capacity. m_runs stays, so
    // result_samples still includes what was kept.
    std::vector<float>().swap(m_samples);
}

Result<void> MonoCollector::append(AVFrame const& frame, std::uint32_t sample_rate)
{
    int const channels = frame.ch_layout.nb_channels;
    if (frame.nb_samples <= 0 || channels <= 0)
        return {};
    if (!m_keeping) {
        // No finish_run here: it would fill the released m_samples again.
        if (m_runs.empty() || m_runs.back().sample_rate != sample_rate)
            m_runs.push_back({ sample_rate, StreamingResampler(sample_rate, TARGET_SAMPLE_RATE), 0 });
        m_runs.back().counted += static_cast<std::uint64_t>(frame.nb_samples);
        m_decoded += static_cast<std::uint64_t>(frame.nb_samples);
        return {};
    }
    m_frame.resize(static_cast<std::size_t>(frame.nb_samples));
    float* out = m_frame.data();

    auto const format = static_cast<AVSampleFormat>(frame.format);
    bool const planar = ffmpeg().av_sample_fmt_is_planar(format) != 0;
    // The whole frame is mixed into m_frame before a run or count changes, so an unknown format
    // leaves the collected audio as it was.
    switch (ffmpeg().av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: mix_frame<std::uint8_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_S16: mix_frame<std::int16_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_S32: mix_frame<std::int32_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_S64: mix_frame<std::int64_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_FLT: mix_frame<float>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_DBL: mix_frame<double>(frame, planar, channels, out); break;
    default: return fail(fmt::format("Failed to decode audio packet: unknown sample format {}", frame.format));
    }

    if (m_runs.empty() || m_runs.back().sample_rate != sample_rate) {
        // Must precede reading m_samples.size() below: finishing can cut or lengthen the old run,
        // and the new run's first_output has to be the settled end.
        finish_run();
        if (sample_rate != TARGET_SAMPLE_RATE)
            log::warn(log::AUDIO_IO, "Resampling from {}Hz to {}Hz", sample_rate, TARGET_SAMPLE_RATE);
        m_runs.push_back({ sample_rate, StreamingResampler(sample_rate, TARGET_SAMPLE_RATE), m_samples.size() });
    }
    m_runs.back().resampler.push(m_frame, m_samples);
    m_decoded += m_frame.size();
    return {};
}

} // namespace quill::audio
