// transcription/vad_chunker/program_vad.cpp: the program's detector configuration.
#include "transcription/vad_chunker/program_vad.h"

#include "transcription/models/model_discovery.h"
#include "transcription/models/model_files.h"

namespace quill::transcription {

namespace {
// Builds a detector in two steps that fail differently: an error from the model lookup or path
// conversion returns at once with its own text, while an error from create_vad gets a prefix.
constexpr std::int32_t VAD_WINDOW_SAMPLES = 512;
}

Result<speech::VadHandle> create_program_vad(std::uint32_t sample_rate, TuningConfig const& tuning, float buffer_secs)
{
    auto const model = QUILL_TRY(models::silero_vad_model_path());
    speech::VadConfig config;
    config.model = QUILL_TRY(models::path_to_string(model));
    config.threshold = tuning.vad_threshold;
    config.min_silence_duration = tuning.min_silence_secs;
    config.min_speech_duration = tuning.min_speech_secs;
    // Speech segments are limited by the same setting that split_into_chunks uses for its chunk
    // size, 15 s by default.
    config.max_speech_duration = tuning.max_chunk_secs;
    config.window_size = VAD_WINDOW_SAMPLES;
    config.sample_rate = static_cast<std::int32_t>(sample_rate);
    config.num_threads = tuning.num_threads;
    auto detector = speech::create_vad(config, buffer_secs);
    if (!detector)
        return fail("VAD init failed: " + detector.error());
    return detector;
}

} // namespace quill::transcription
