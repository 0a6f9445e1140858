// transcription/audio_io/decode_steps.h: the pieces the two decoding paths share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"
#include "transcription/audio_io/decoded_audio.h"

namespace quill::audio {

// The WAV path: our reader, integer scaling, the lenient down-mix, resampling.
Result<DecodedAudio> decode_wav_file(std::filesystem::path const& path, CancelTest const& cancelled,
    DurationLimit const& limit);

// The FFmpeg path for MP3, M4A and AAC; extension is the path's extension as written (no dot).
Result<DecodedAudio> decode_compressed_file(std::filesystem::path const& path, std::string const& extension,
    CancelTest const& cancelled, DurationLimit const& limit);

// How many 16 kHz samples `inputs` mono samples at source_rate become (what resample_nearest gives).
std::uint64_t samples_at_target_rate(std::uint64_t inputs, std::uint32_t source_rate);

// Mono samples at source_rate to the result: refused when their length at 16 kHz is over the limit
// (before resampling), resampled to 16 kHz (with the warning) when needed, a cancelled resampling
// told apart from an empty one by asking cancelled once more, then logged.
Result<DecodedAudio> finish_decoding(std::vector<float> mono, std::uint32_t source_rate, CancelTest const& cancelled,
    DurationLimit const& limit);

} // namespace quill::audio
