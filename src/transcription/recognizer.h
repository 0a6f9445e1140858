// transcription/recognizer.h: the one shared recognizer of the process and the lock around it.
//
// RECOGNIZER is created on first use from the model files that discovery finds, and kept for the
// rest of the process. One lock serialises every decode in the program: callers take it with
// lock_recognizer, decode as often as they need, and let the guard go. A holder that an exception
// unwinds through poisons the lock for good; from then on every decode fails with
// "Sherpa recognizer lock poisoned".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/poisonable.h"
#include "common/result.h"
#include "speech_guard/speech_handles.h"
#include "transcription/tuning.h"

namespace quill::transcription {

inline constexpr char const* RECOGNIZER_LOCK_POISONED = "Sherpa recognizer lock poisoned";
inline constexpr std::int32_t RECOGNIZER_SAMPLE_RATE = 16000;

// Owns one recognizer handle of the speech library; destroyed with the last reference to it.
class Recognizer {
public:
    Recognizer() = default;
    explicit Recognizer(speech::RecognizerHandle handle);

    // One decode of 16 kHz samples (decode_chunk). Only while the recognizer lock is held.
    Result<std::string> decode(std::span<float const> samples) const;

private:
    speech::RecognizerHandle m_handle;
};

using RecognizerLock = Poisonable<Recognizer>;
using SharedRecognizer = std::shared_ptr<RecognizerLock>;

// A new reference to the shared recognizer, creating it if no one has yet. Concurrent first uses
// wait for one creation; a failed creation leaves nothing behind, so the next use tries again, and
// its message comes back unchanged ("MODELS_NEED_DOWNLOAD" among them). Blocking; any thread.
Result<SharedRecognizer> shared_recognizer();

// True once the shared recognizer exists; never false again after that. Takes no lock and never
// starts a creation (the is_sherpa_ready command). Any thread.
bool is_recognizer_created();

// Takes the recognizer lock, or fails with RECOGNIZER_LOCK_POISONED.
Result<RecognizerLock::Guard> lock_recognizer(RecognizerLock& lock);

// The recognizer configuration for the model files that discovery finds, with the tuning's threads.
Result<speech::RecognizerConfig> build_recognizer_config(TuningConfig const& tuning);

} // namespace quill::transcription
