// transcription/tuning.h: transcription tuning from environment variables, read at each use.
//
// Values that do not parse fall back to their defaults; values that parse but look odd (zero,
// negative, infinite, NaN) are passed on as they stand: the chunking code decides what they mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/environment.h"

namespace quill::transcription {

struct TuningConfig {
    float max_chunk_secs { 15.0F };     // GLIMMER_MAX_CHUNK_SECS
    float min_silence_secs { 0.05F };   // GLIMMER_MIN_SILENCE_SECS
    float min_speech_secs { 0.1F };     // GLIMMER_MIN_SPEECH_SECS
    float vad_threshold { 0.5F };       // GLIMMER_VAD_THRESHOLD
    float vad_buffer_secs { 5.0F };     // GLIMMER_VAD_BUFFER_SECS
    std::int32_t num_threads { 1 };     // GLIMMER_NUM_THREADS; default: the processors available

    // Reads all six from the process environment. Any thread.
    static TuningConfig from_env();
};

// A whole text as a 32-bit float: optional sign, digits with an optional point (a digit on at least
// one side) and an optional exponent, or inf, infinity or nan in any letter case. No white space.
std::optional<float> parse_f32(std::string_view text);

// A whole text as a signed 32-bit decimal: optional "+" or "-", then one or more ASCII digits.
std::optional<std::int32_t> parse_i32(std::string_view text);

// The variable parsed with parse_f32, or fallback when it is unset, not UTF-8 or does not parse.
float read_env_f32(env::Variable const& variable, float fallback);

// The number of processors this process may run on (at least 1).
std::int32_t available_parallelism();

// Logs the configuration at info level (target quillotrane::transcription).
void log_tuning_config(TuningConfig const& tuning);

} // namespace quill::transcription
