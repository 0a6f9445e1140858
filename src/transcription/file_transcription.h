// transcription/file_transcription.h: whole audio to text with the shared recognizer.
//
// Both operations are blocking (callers put them on the blocking pool), read the tuning anew, take
// the recognizer lock once for all their chunks and give it back before they return.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "common/result.h"
#include "transcription/audio_io/decoded_audio.h"

namespace quill::transcription {

// Transcribes a recording's WAV file: the detector picks the speech regions, only those are
// decoded, and when they give no text while covering less than the file, the whole file is decoded
// again in fixed chunks. Gives the transcript (maybe empty) or a message text.
Result<std::string> transcribe_file(std::filesystem::path const& path);

// Transcribes 16 kHz mono samples in chunks of max_chunk_secs, asking cancelled (with the
// recognizer lock held) before each chunk; true fails with audio::IMPORT_CANCELLED. Empty samples
// fail with "Audio file is empty" before the recognizer is touched. The chunks are views into
// samples (no copy), and the memory freed while decoding is given back to the system at the end.
Result<std::string> transcribe_in_chunks(std::span<float const> samples, audio::CancelTest const& cancelled);

} // namespace quill::transcription
