// speech_guard/speech_handles.h: recognizer and detector handles, built from our own configuration.
//
// This is the only interface the rest of the program uses to reach the speech library. It turns
// each guard failure into a message text, owns every library handle (each destroyed exactly once,
// on error paths too) and copies out what the program keeps: transcript text and segment samples.
//
// Ownership:
//   RecognizerHandle  destroyed when its owner goes (the shared recognizer keeps it for the process)
//   VadHandle         destroyed when its owner goes (a chunker or one segmentation pass)
//   stream, result    never outlive one decode_chunk call
//   speech segment    never outlives vad_front_segment
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace quill::sherpa {
struct OfflineRecognizer;
struct VoiceActivityDetector;
}

namespace quill::speech {

// The execution provider used when a configuration leaves it absent.
inline constexpr char const* DEFAULT_PROVIDER = "cpu";

// The program's description of an offline transducer recognizer.
struct RecognizerConfig {
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;
    std::string decoding_method;
    std::string hotwords_file;
    std::string modeling_unit;
    std::string bpe_vocab;
    std::string model_type { "transducer" };
    std::optional<std::string> provider;
    std::int32_t num_threads { 1 };
    std::int32_t sample_rate { 0 };
    std::int32_t feature_dim { 0 };
    float hotwords_score { 0.0F };
    float blank_penalty { 0.0F };
    bool debug { false };
};

// The program's description of a Silero voice-activity detector.
struct VadConfig {
    std::string model;
    float threshold { 0.0F };
    float min_silence_duration { 0.0F };
    float min_speech_duration { 0.0F };
    float max_speech_duration { 0.0F };
    std::int32_t window_size { 0 };
    std::int32_t sample_rate { 0 };
    std::optional<std::int32_t> num_threads;   // Absent: 1.
    std::optional<std::string> provider;       // Absent: DEFAULT_PROVIDER.
    bool debug { false };
};

// One speech region taken from the detector, at the detector's sample rate.
struct SpeechSegment {
    std::vector<float> samples;
};

struct RecognizerDeleter {
    void operator()(sherpa::OfflineRecognizer const* recognizer) const noexcept;
};
struct VadDeleter {
    void operator()(sherpa::VoiceActivityDetector const* detector) const noexcept;
};
using RecognizerHandle = std::unique_ptr<sherpa::OfflineRecognizer const, RecognizerDeleter>;
using VadHandle = std::unique_ptr<sherpa::VoiceActivityDetector const, VadDeleter>;

// The message of a failed guard call: the library's text (invalid UTF-8 replaced) when it holds
// more than white space, else fallback. Releases error.
std::string native_error_text(char* error, std::string const& fallback);

// A copy of text that can go to the library as a NUL-terminated string. Fails with
// "Sherpa config contained an unexpected NUL byte" when text has a NUL inside.
Result<std::string> to_c_string(std::string const& text);

// Loads a recognizer. The library is only called once every text has passed to_c_string.
Result<RecognizerHandle> create_recognizer(RecognizerConfig const& config);

// One complete decode of samples at sample_rate: the library's text, untrimmed (invalid UTF-8
// replaced). The caller holds the recognizer lock for the whole call.
Result<std::string> decode_chunk(sherpa::OfflineRecognizer const* recognizer, std::int32_t sample_rate,
    std::span<float const> samples);

// Creates a detector with a buffer of buffer_seconds.
Result<VadHandle> create_vad(VadConfig const& config, float buffer_seconds);

// The detector operations. The detector belongs to one owner and is used by one thread at a time.
// vad_accept_waveform feeds the library at most one 512-sample window per call, so that a whole
// buffer given at once is segmented like the same audio given block by block.
Result<void> vad_accept_waveform(sherpa::VoiceActivityDetector const* detector, std::span<float const> samples);
Result<void> vad_flush(sherpa::VoiceActivityDetector const* detector);
bool vad_is_empty(sherpa::VoiceActivityDetector const* detector);
Result<SpeechSegment> vad_front_segment(sherpa::VoiceActivityDetector const* detector);
Result<void> vad_pop(sherpa::VoiceActivityDetector const* detector);

// Takes every queued segment out of the detector, in order, keeping those with at least one sample.
// A failure drops what was gathered and returns its message.
Result<std::vector<SpeechSegment>> vad_drain(sherpa::VoiceActivityDetector const* detector);

} // namespace quill::speech
