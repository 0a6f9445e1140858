// transcription/vad_chunker/program_vad.h: the program's detector, built from the tuning.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "speech_guard/speech_handles.h"
#include "transcription/tuning.h"

namespace quill::transcription {

// The Silero detector that discovery finds, at sample_rate with window 512, the tuning's
// threshold, minimum silence, minimum speech and threads, maximum speech = max_chunk_secs, and a
// buffer of buffer_secs. Fails with the model lookup's text unchanged, or "VAD init failed: {}".
Result<speech::VadHandle> create_program_vad(std::uint32_t sample_rate, TuningConfig const& tuning, float buffer_secs);

} // namespace quill::transcription
