// transcription/audio_io/decode_steps.h: the pieces the two decoding paths share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"
#include "transcription/audio_io/decoded_audio.h"

namespace quill::audio {

// The WAV path: our reader, integer scaling, the lenient down-mix, resampling.
Result<DecodedAudio> decode_wav_file(std::filesystem::path const& path, CancelTest const& cancelled);

// The FFmpeg path for MP3, M4A and AAC; extension is the path's extension as written (no dot).
Result<DecodedAudio> decode_compressed_file(std::filesystem::path const& path, std::string const& extension,
    CancelTest const& cancelled);

// Mono samples at source_rate to the result: resampled to 16 kHz (with the warning) when needed,
// a cancelled resampling told apart from an empty one by asking cancelled once more, then logged.
Result<DecodedAudio> finish_decoding(std::vector<float> mono, std::uint32_t source_rate, CancelTest const& cancelled);

} // namespace quill::audio
