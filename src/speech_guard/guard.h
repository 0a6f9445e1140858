// speech_guard/guard.h: the exception barrier around every library call that can fail.
//
// The library is C++ behind a C interface, and its inference runtime reports decode errors by
// throwing. Each guard calls one library function through the function table and catches whatever
// it throws, so no exception ever reaches the rest of the program. Every guard works the same way:
//   - it sets *error to null first (error may itself be null: then no text is kept);
//   - it returns the library's handle, or 1 for a call that returns nothing; a null handle from the
//     library is passed on and *error stays null;
//   - when the call throws, it returns null or 0 and stores in *error a fresh copy of the
//     exception's message, or of "Unknown native Sherpa exception" when the message is empty or the
//     exception is not a standard one; null when even that copy cannot be allocated.
// An error text belongs to the caller, who releases it with guard_free_error. Guards keep no state
// and may be called from any thread, with the locking rules of the handles they are given.
#pragma once

#include <cstdint>

#include "speech_guard/sherpa_abi.h"

namespace quill::speech {

inline constexpr char const* UNKNOWN_NATIVE_EXCEPTION = "Unknown native Sherpa exception";

sherpa::OfflineRecognizer const* guard_create_offline_recognizer(sherpa::OfflineRecognizerConfig const* config,
    char** error) noexcept;
sherpa::OfflineStream const* guard_create_offline_stream(sherpa::OfflineRecognizer const* recognizer,
    char** error) noexcept;
int guard_accept_waveform_offline(sherpa::OfflineStream const* stream, std::int32_t sample_rate,
    float const* samples, std::int32_t n, char** error) noexcept;
int guard_decode_offline_stream(sherpa::OfflineRecognizer const* recognizer, sherpa::OfflineStream const* stream,
    char** error) noexcept;
sherpa::OfflineRecognizerResult const* guard_get_offline_stream_result(sherpa::OfflineStream const* stream,
    char** error) noexcept;
sherpa::VoiceActivityDetector const* guard_create_voice_activity_detector(sherpa::VadModelConfig const* config,
    float buffer_size_in_seconds, char** error) noexcept;
int guard_vad_accept_waveform(sherpa::VoiceActivityDetector const* detector, float const* samples, std::int32_t n,
    char** error) noexcept;
int guard_vad_flush(sherpa::VoiceActivityDetector const* detector, char** error) noexcept;
sherpa::SpeechSegment const* guard_vad_front(sherpa::VoiceActivityDetector const* detector, char** error) noexcept;
int guard_vad_pop(sherpa::VoiceActivityDetector const* detector, char** error) noexcept;

// Releases an error text made by a guard; null is allowed.
void guard_free_error(char* error) noexcept;

} // namespace quill::speech
