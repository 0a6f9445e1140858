// transcription/audio_io/wav_decode.cpp: the WAV path of decode_audio_file.
#include <cmath>

#include <fmt/format.h>

#include "logging/log.h"
#include "transcription/audio_io/decode_steps.h"
#include "transcription/audio_io/wav_reader.h"

namespace quill::audio {

namespace {

constexpr std::size_t CANCEL_INTERVAL = 16'384;

// The header's channels folded into one: each run of `channels` samples becomes their sum divided
// by channels, and a trailing incomplete run still gives one sample (divided by the full count).
std::vector<float> fold_channels(std::vector<float> samples, std::uint16_t channels)
{
    if (channels <= 1)
        return samples;
    std::vector<float> mono((samples.size() + channels - 1) / channels);
    float const divisor = static_cast<float>(channels);
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        std::size_t const begin = frame * channels;
        std::size_t const end = std::min(samples.size(), begin + channels);
        float sum = 0.0F;
        for (std::size_t i = begin; i < end; ++i)
            sum += samples[i];
        mono[frame] = sum / divisor;
    }
    return mono;
}

// How long the first `samples` interleaved samples last at 16 kHz once folded and resampled.
std::uint64_t duration_ms_of_samples(std::uint64_t samples, WavHeader const& header)
{
    std::uint64_t const frames = samples / header.channels + (samples % header.channels != 0 ? 1 : 0);
    return duration_ms_of(samples_at_target_rate(frames, header.sample_rate));
}

// Every sample of the file, scaled, asking cancelled before each 16,384th and refusing them as
// soon as those read so far are over the limit.
Result<std::vector<float>> read_all_samples(WavReader& reader, CancelTest const& cancelled, DurationLimit const& limit)
{
    auto const header = reader.header();
    float scale = 1.0F;
    if (header.format == WavSampleFormat::Int) {
        if (header.bits_per_sample == 0)
            return fail("Invalid WAV file: bits_per_sample is 0");
        scale = std::exp2(static_cast<float>(header.bits_per_sample - 1));
        if (!std::isfinite(scale) || scale == 0.0F)
            return fail(fmt::format("Invalid WAV file: unsupported bits_per_sample value {}", header.bits_per_sample));
    }

    // The announced count is only a hint: a short file may announce gigabytes.
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader.sample_count(), 1U << 22)));
    while (samples.size() < reader.sample_count()) {
        if (cancelled && cancelled())
            return fail(import_cancelled_error());
        QUILL_TRY(limit.check(duration_ms_of_samples(samples.size(), header)));
        std::size_t const at = samples.size();
        auto const wanted = static_cast<std::size_t>(std::min<std::uint64_t>(CANCEL_INTERVAL, reader.sample_count() - at));
        samples.resize(at + wanted);
        auto const got = reader.read_samples(std::span<float>(samples).subspan(at));
        if (!got)
            return fail("Failed to read audio samples: " + got.error());
    }
    if (header.format == WavSampleFormat::Int) {
        for (auto& sample : samples)
            sample /= scale;
    }
    return samples;
}

} // namespace

Result<DecodedAudio> decode_wav_file(std::filesystem::path const& path, CancelTest const& cancelled,
    DurationLimit const& limit)
{
    auto reader = WavReader::open(path);
    if (!reader)
        return fail("Failed to open audio file: " + reader.error());
    auto const header = reader->header();
    if (header.sample_rate == 0)
        return fail("Invalid WAV file: sample rate is 0");
    log::info(log::AUDIO_IO, "Audio file: {}Hz, {} channels, {} bits", header.sample_rate, header.channels,
        header.bits_per_sample);

    // The samples a file holds cannot be more than its data: an over-long file is refused by their
    // length before any is read. (A cut-off file within the limit fails where its data ends.)
    QUILL_TRY(limit.check(duration_ms_of_samples(reader->samples_in_file(), header)));

    auto samples = QUILL_TRY(read_all_samples(*reader, cancelled, limit));
    if (samples.empty())
        return fail("Audio file is empty");
    return finish_decoding(fold_channels(std::move(samples), header.channels), header.sample_rate, cancelled, limit);
}

} // namespace quill::audio
