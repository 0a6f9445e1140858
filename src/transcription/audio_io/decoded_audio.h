// transcription/audio_io/decoded_audio.h: what decoding gives, how long work is cancelled, and the
// message texts shared by every decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quill::audio {

// Recognition runs on 16 kHz mono samples.
inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// What every cancellation point returns; callers recognise it by the word "cancelled".
inline constexpr char const* IMPORT_CANCELLED = "Imported transcription cancelled.";

// Asked from time to time during long work; true means stop. Runs on the working thread; the flag
// it reads may be raised by any other thread.
using CancelTest = std::function<bool()>;

// A cancellation test that never cancels (recordings, the live worker).
inline bool never_cancel() { return false; }

// Decoded audio: mono 32-bit float samples at TARGET_SAMPLE_RATE.
struct DecodedAudio {
    std::vector<float> samples;
    std::uint64_t duration_ms { 0 };   // samples.size() / 16, whole milliseconds
};

// The milliseconds that sample_count samples at 16 kHz last, rounded down.
inline std::uint64_t duration_ms_of(std::size_t sample_count) { return sample_count / 16; }

// The longest audio a decoding may give, judged on the audio itself, never on a length a header
// states (a cut-off file's header overstates it). A WAV file is refused before any sample is read
// by the samples it holds; a compressed file is decoded to its end, keeping no samples past the
// limit, so that the refusal names the duration it decodes to. The result's own duration is
// checked last, so the boundary is exact: max_duration_ms itself is accepted.
struct DurationLimit {
    std::uint64_t max_duration_ms { std::numeric_limits<std::uint64_t>::max() };
    // The refusal's text for audio of duration_ms (over the limit). Unset: "Audio is longer than
    // {} ms".
    std::function<std::string(std::uint64_t duration_ms)> refusal;

    // Fails with the refusal when duration_ms is over the limit.
    Result<void> check(std::uint64_t duration_ms) const;
    // The most 16 kHz samples a result within the limit holds.
    std::uint64_t max_samples() const;
};

// IMPORT_CANCELLED, of kind Cancelled.
Error import_cancelled_error();

// "Audio data in {name} is corrupt or unsupported. {detail}".
std::string corrupt_audio_error(std::filesystem::path const& path, std::string_view detail);

// "Unsupported audio codec or container in {name}. {detail}".
std::string unsupported_codec_error(std::filesystem::path const& path, std::string_view detail);

// The name the two texts above give a file: its last component when it exists and is UTF-8,
// else "audio file".
std::string audio_file_label(std::filesystem::path const& path);

} // namespace quill::audio
