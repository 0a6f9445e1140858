// speech_guard/guard.cpp: one try/catch per library call.
#include "speech_guard/guard.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "speech_guard/speech_library.h"

namespace quill::speech {

namespace {

// A malloc'ed copy, so that allocating never throws; null when memory is short.
char* copy_text(char const* text) noexcept
{
    // One byte more for the terminator, which memcpy copies along: "boom" takes 5 bytes.
    std::size_t const size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

// Called from inside the catch blocks of a noexcept function, so it must not throw itself: that
// would end the process. It copies the text because what() points into the exception, which is
// gone once the handler ends.
void store_error(char** error, char const* message) noexcept
{
    if (error)
        *error = copy_text(message);
}

// Runs call, turning any exception into an error text and `failed`.
template <typename Result, typename Call>
Result barrier(char** error, Result failed, Call&& call) noexcept
{
    // Clears the caller's pointer without freeing it, so a text from an earlier call has to be
    // released before the same variable is passed again.
    if (error)
        *error = nullptr;
    try {
        return call();
    } catch (std::exception const& exception) {
        char const* message = exception.what();
        // Both a null and an empty what() are replaced, so a stored text is never empty.
        store_error(error, message && message[0] != '\0' ? message : UNKNOWN_NATIVE_EXCEPTION);
    } catch (...) {
        // Reached for thrown values not derived from std::exception, such as a plain int, which
        // carry no message to copy.
        store_error(error, UNKNOWN_NATIVE_EXCEPTION);
    }
    // Reached only after an exception; a successful call has already returned from the try block.
    return failed;
}

} // namespace

sherpa::OfflineRecognizer const* guard_create_offline_recognizer(sherpa::OfflineRecognizerConfig const* config,
    char** error) noexcept
{
    // The cast fixes Result as the handle type; a bare nullptr would deduce std::nullptr_t, and
    // the handle could not be returned as that.
    return barrier(error, static_cast<sherpa::OfflineRecognizer const*>(nullptr),
        [&] { return loaded_api().create_offline_recognizer(config); });
}

sherpa::OfflineStream const* guard_create_offline_stream(sherpa::OfflineRecognizer const* recognizer,
    char** error) noexcept
{
    return barrier(error, static_cast<sherpa::OfflineStream const*>(nullptr),
        [&] { return loaded_api().create_offline_stream(recognizer); });
}

int guard_accept_waveform_offline(sherpa::OfflineStream const* stream, std::int32_t sample_rate,
    float const* samples, std::int32_t n, char** error) noexcept
{
    return barrier(error, 0, [&] {
        // The library call returns nothing, so a 1 means only that it came back without throwing.
        loaded_api().accept_waveform_offline(stream, sample_rate, samples, n);
        return 1;
    });
}

int guard_decode_offline_stream(sherpa::OfflineRecognizer const* recognizer, sherpa::OfflineStream const* stream,
    char** error) noexcept
{
    return barrier(error, 0, [&] {
        loaded_api().decode_offline_stream(recognizer, stream);
        return 1;
    });
}

sherpa::OfflineRecognizerResult const* guard_get_offline_stream_result(sherpa::OfflineStream const* stream,
    char** error) noexcept
{
    // A null result does not say by itself what happened: with an error text the call threw, and
    // without one the library returned null, no error pointer was passed, or the text could not be
    // copied.
    return barrier(error, static_cast<sherpa::OfflineRecognizerResult const*>(nullptr),
        [&] { return loaded_api().get_offline_stream_result(stream); });
}

sherpa::VoiceActivityDetector const* guard_create_voice_activity_detector(sherpa::VadModelConfig const* config,
    float buffer_size_in_seconds, char** error) noexcept
{
    return barrier(error, static_cast<sherpa::VoiceActivityDetector const*>(nullptr),
        [&] { return loaded_api().create_voice_activity_detector(config, buffer_size_in_seconds); });
}

int guard_vad_accept_waveform(sherpa::VoiceActivityDetector const* detector, float const* samples, std::int32_t n,
    char** error) noexcept
{
    return barrier(error, 0, [&] {
        loaded_api().vad_accept_waveform(detector, samples, n);
        return 1;
    });
}

int guard_vad_flush(sherpa::VoiceActivityDetector const* detector, char** error) noexcept
{
    // The 0 is returned only when the call throws; the lambda itself has no other result than 1.
    return barrier(error, 0, [&] {
        loaded_api().vad_flush(detector);
        return 1;
    });
}

sherpa::SpeechSegment const* guard_vad_front(sherpa::VoiceActivityDetector const* detector, char** error) noexcept
{
    return barrier(error, static_cast<sherpa::SpeechSegment const*>(nullptr),
        [&] { return loaded_api().vad_front(detector); });
}

int guard_vad_pop(sherpa::VoiceActivityDetector const* detector, char** error) noexcept
{
    return barrier(error, 0, [&] {
        loaded_api().vad_pop(detector);
        return 1;
    });
}

// Has to be free, because copy_text allocates with malloc; free accepts null and does nothing.
void guard_free_error(char* error) noexcept { std::free(error); }

} // namespace quill::speech
