// transcription/audio_io/audio_decode.cpp: choosing the decoder by the file's extension, and the
// steps after decoding that both paths share.
#include "transcription/audio_io/audio_decode.h"

#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"
#include "transcription/audio_io/decode_steps.h"
#include "transcription/audio_io/sample_conversion.h"

namespace quill::audio {

namespace {

// Routes a file to a decoder by its lowered extension and turns the decoder's mono samples into
// the final audio. decode_audio_file wraps the whole run so that memory failures become error
// results, and the cancel test and limit travel with the path to the decoder. finish_decoding then
// checks the limit, resamples if needed and sets the duration.
std::string ascii_lower(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

Result<DecodedAudio> decode_by_type(std::filesystem::path const& path, CancelTest const& cancelled,
    DurationLimit const& limit)
{
    // A name without a dot, or whose only dot is its first character, has no extension.
    if (!path.has_extension())
        return fail("Unable to determine the audio file type");
    auto extension = path.extension().native().substr(1);
    // File names may hold arbitrary bytes, and the extension ends up in the error text below.
    if (!is_valid_utf8(extension))
        return fail("Unable to determine the audio file type");
    auto const type = ascii_lower(extension);
    if (type == "wav")
        return decode_wav_file(path, cancelled, limit);
    if (type == "mp3" || type == "m4a" || type == "aac")
        return decode_compressed_file(path, extension, cancelled, limit);
    return fail(fmt::format(
        "Unsupported audio file type .{}. Supported import types are .wav, .mp3, .m4a, and .aac.", type));
}

} // namespace

// The ratio is inputs per output: 44,100 Hz gives 2.75625 and 48,000 Hz gives 3. An unknown rate
// of 0 leaves the count as it is.
std::uint64_t samples_at_target_rate(std::uint64_t inputs, std::uint32_t source_rate)
{
    if (inputs == 0 || source_rate == 0 || source_rate == TARGET_SAMPLE_RATE)
        return inputs;
    return resampled_length(inputs, static_cast<float>(source_rate) / static_cast<float>(TARGET_SAMPLE_RATE));
}

Result<DecodedAudio> finish_decoding(std::vector<float> mono, std::uint32_t source_rate, CancelTest const& cancelled,
    DurationLimit const& limit)
{
    // Checked on the predicted length, so refused audio is never resampled. At 16 kHz, 16,015
    // samples still count as 1,000 ms and 16,016 as 1,001.
    QUILL_TRY(limit.check(duration_ms_of(samples_at_target_rate(mono.size(), source_rate))));
    if (source_rate != TARGET_SAMPLE_RATE) {
        log::warn(log::AUDIO_IO, "Resampling from {}Hz to {}Hz", source_rate, TARGET_SAMPLE_RATE);
        mono = QUILL_TRY(resample_nearest(mono, source_rate, TARGET_SAMPLE_RATE, cancelled));
        // An empty result alone does not tell a cancelled run from one without samples, so the
        // test is asked again and must keep answering true once it has.
        if (mono.empty() && cancelled && cancelled())
            return fail(import_cancelled_error());
    }
    log::info(log::AUDIO_IO, "Loaded {} samples ({} seconds)", mono.size(),
        format_shortest(static_cast<float>(mono.size()) / static_cast<float>(TARGET_SAMPLE_RATE)));
    DecodedAudio audio;
    // Taken before the move below, which gives the samples away.
    audio.duration_ms = duration_ms_of(mono.size());
    audio.samples = std::move(mono);
    return audio;
}

Result<DecodedAudio> decode_audio_file(std::filesystem::path const& path, CancelTest const& cancelled,
    DurationLimit const& limit)
{
    // A header can announce more audio than memory holds; that must come back as a message, not
    // end the program.
    try {
        return decode_by_type(path, cancelled, limit);
    } catch (std::bad_alloc const&) {
        return fail(fmt::format("Not enough memory to decode {}", audio_file_label(path)));
    } catch (std::length_error const&) {
        // A vector throws this, not bad_alloc, when asked for more elements than its max_size.
        return fail(fmt::format("Not enough memory to decode {}", audio_file_label(path)));
    }
}

} // namespace quill::audio
