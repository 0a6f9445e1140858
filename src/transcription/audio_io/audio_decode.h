// transcription/audio_io/audio_decode.h: an audio file to 16 kHz mono samples.
//
// WAV files go through our own reader, MP3, M4A and AAC (ADTS) files through FFmpeg's demuxers and
// decoders; both paths then down-mix and resample with mix_to_mono and resample_nearest. The
// whole file is held in memory. Every failure is a message text, and cancellation is always exactly
// IMPORT_CANCELLED. Log target: quillotrane::transcription::audio_io.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "transcription/audio_io/decoded_audio.h"

namespace quill::audio {

// Decodes the file at path, asking cancelled within every 16,384 WAV samples, before every packet
// of a compressed file and within every 16,384 resampled outputs, and refusing audio longer than
// limit (see DurationLimit). Blocking: run it on the blocking pool. Any thread;
// no shared state.
Result<DecodedAudio> decode_audio_file(std::filesystem::path const& path, CancelTest const& cancelled,
    DurationLimit const& limit = {});

} // namespace quill::audio
