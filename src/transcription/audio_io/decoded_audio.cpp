// transcription/audio_io/decoded_audio.cpp: the shared message texts.
#include "transcription/audio_io/decoded_audio.h"

#include <fmt/format.h>

#include "common/text.h"

namespace quill::audio {

// Turns decoding outcomes into the shared error texts and converts the duration limit between
// milliseconds and 16 kHz samples, without touching audio data.
Error import_cancelled_error() { return Error(IMPORT_CANCELLED, ErrorKind::Cancelled); }

Result<void> DurationLimit::check(std::uint64_t duration_ms) const
{
    // Durations arrive rounded down, so a 1000 ms limit accepts 16,015 samples and refuses 16,016.
    if (duration_ms <= max_duration_ms)
        return {};
    return fail(refusal ? refusal(duration_ms) : fmt::format("Audio is longer than {} ms", max_duration_ms));
}

std::uint64_t DurationLimit::max_samples() const
{
    // duration_ms_of rounds down: 16 × max + 15 samples still last max_duration_ms.
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    // Dividing first keeps the multiplication from wrapping: the default limit, the largest 64-bit
    // value, gives top, which means no cap.
    return max_duration_ms >= (top - 15) / 16 ? top : max_duration_ms * 16 + 15;
}

std::string audio_file_label(std::filesystem::path const& path)
{
    auto const name = path.filename().native();
    // A path ending in a slash has an empty last component; such names, and bytes that are not
    // UTF-8, stay out of the messages.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        return "audio file";
    return name;
}

std::string corrupt_audio_error(std::filesystem::path const& path, std::string_view detail)
{
    return fmt::format("Audio data in {} is corrupt or unsupported. {}", audio_file_label(path), detail);
}

std::string unsupported_codec_error(std::filesystem::path const& path, std::string_view detail)
{
    return fmt::format("Unsupported audio codec or container in {}. {}", audio_file_label(path), detail);
}

} // namespace quill::audio
