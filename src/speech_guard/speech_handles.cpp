// speech_guard/speech_handles.cpp: our configuration records in, message texts and copies out.
#include "speech_guard/speech_handles.h"

#include <algorithm>
#include <limits>
#include <list>

#include "common/c_handle.h"
#include "common/text.h"
#include "speech_guard/guard.h"
#include "speech_guard/sherpa_abi.h"
#include "speech_guard/speech_library.h"

namespace quill::speech {

namespace {

// The library takes sample counts as std::int32_t, so 2147483647 is the largest count that
// survives the casts below. decode_chunk and vad_accept_waveform compare against it before they
// cast.
constexpr std::size_t MAX_LIBRARY_SAMPLES = std::numeric_limits<std::int32_t>::max();
// The detector makes one speech decision per call and places its boundaries relative to the end of
// the samples that call gave it; fed a whole buffer at once it returns one meaningless segment.
// Handing it at most one window (the 512 samples the program configures) per call gives it the
// decisions it is built for, wherever the caller's blocks begin and end.
constexpr std::size_t VAD_FEED_SAMPLES = 512;

// The three destroy functions give CHandle a fixed function as its template argument, yet look the
// table up at call time. A handle released while a test has swapped the table therefore goes
// through the swapped entry.
void destroy_stream(sherpa::OfflineStream const* stream) noexcept { loaded_api().destroy_offline_stream(stream); }
void destroy_result(sherpa::OfflineRecognizerResult const* result) noexcept
{
    loaded_api().destroy_offline_recognizer_result(result);
}
void destroy_segment(sherpa::SpeechSegment const* segment) noexcept { loaded_api().destroy_speech_segment(segment); }

using StreamHandle = CHandle<sherpa::OfflineStream const, destroy_stream>;
using ResultHandle = CHandle<sherpa::OfflineRecognizerResult const, destroy_result>;
using SegmentHandle = CHandle<sherpa::SpeechSegment const, destroy_segment>;

// Collects the NUL-terminated copies of one configuration; the library gets pointers into them,
// valid until this object goes. A list, because its strings never move (a short string's
// characters live inside the string object, so a growing vector would move them).
class CStrings {
public:
    // A text with an inner NUL returns its error before anything is stored. An empty text is
    // stored like any other, so the library gets a pointer to "" and not a null pointer.
    Result<char const*> add(std::string const& text)
    {
        m_copies.push_back(QUILL_TRY(to_c_string(text)));
        return m_copies.back().c_str();
    }

private:
    std::list<std::string> m_copies;
};

} // namespace

void RecognizerDeleter::operator()(sherpa::OfflineRecognizer const* recognizer) const noexcept
{
    // std::unique_ptr skips its deleter for null by itself; the check covers a direct call of the
    // deleter.
    if (recognizer)
        loaded_api().destroy_offline_recognizer(recognizer);
}

void VadDeleter::operator()(sherpa::VoiceActivityDetector const* detector) const noexcept
{
    if (detector)
        loaded_api().destroy_voice_activity_detector(detector);
}

std::string native_error_text(char* error, std::string const& fallback)
{
    // A call can fail without leaving a text, for instance when a creation function just returns
    // null; the caller's fallback then becomes the message.
    if (!error)
        return fallback;
    // The text has to be copied before error is released on the next line. From there on both
    // returns are free of the library's memory.
    std::string text = lossy_utf8(error);
    guard_free_error(error);
    // Trimming serves the decision alone: " \t\n " gives way to fallback, while " kept as is " is
    // returned with its spaces.
    if (trim_unicode(text).empty())
        return fallback;
    return text;
}

Result<std::string> to_c_string(std::string const& text)
{
    // A C string ends at its first NUL, so "c\0pu" would reach the library as "c" and silently
    // name something else.
    if (text.find('\0') != std::string::npos)
        return fail("Sherpa config contained an unexpected NUL byte");
    return text;
}

Result<RecognizerHandle> create_recognizer(RecognizerConfig const& config)
{
    // The copies are made (and checked) before the library is even loaded, so that a bad text
    // never reaches it.
    CStrings strings;
    // The braces zero the whole structure. Members not assigned below, such as those of other
    // model families, reach the library as null or 0.
    sherpa::OfflineRecognizerConfig native {};
    auto& model = native.model_config;
    model.transducer.encoder = QUILL_TRY(strings.add(config.encoder));
    model.transducer.decoder = QUILL_TRY(strings.add(config.decoder));
    model.transducer.joiner = QUILL_TRY(strings.add(config.joiner));
    model.tokens = QUILL_TRY(strings.add(config.tokens));
    native.decoding_method = QUILL_TRY(strings.add(config.decoding_method));
    native.hotwords_file = QUILL_TRY(strings.add(config.hotwords_file));
    model.modeling_unit = QUILL_TRY(strings.add(config.modeling_unit));
    model.bpe_vocab = QUILL_TRY(strings.add(config.bpe_vocab));
    model.model_type = QUILL_TRY(strings.add(config.model_type));
    // value_or looks at presence, not content: an absent provider becomes "cpu", but one set to ""
    // is passed on as "".
    model.provider = QUILL_TRY(strings.add(config.provider.value_or(DEFAULT_PROVIDER)));
    model.num_threads = config.num_threads;
    model.debug = config.debug ? 1 : 0;
    native.feat_config.sample_rate = config.sample_rate;
    native.feat_config.feature_dim = config.feature_dim;
    native.hotwords_score = config.hotwords_score;
    native.blank_penalty = config.blank_penalty;

    // A library that cannot be loaded ends the function here with its own error, before the guard
    // is called.
    QUILL_TRY(sherpa_api());
    char* error = nullptr;
    // native holds pointers into strings, so both locals have to stay alive until this call
    // returns.
    RecognizerHandle recognizer(guard_create_offline_recognizer(&native, &error));
    if (!recognizer)
        return fail(native_error_text(error, "SherpaOnnxCreateOfflineRecognizer failed"));
    // The failure path above released error inside native_error_text; this line is its counterpart
    // for success.
    guard_free_error(error);
    return recognizer;
}

Result<std::string> decode_chunk(sherpa::OfflineRecognizer const* recognizer, std::int32_t sample_rate,
    std::span<float const> samples)
{
    char* error = nullptr;
    // A new stream for each call keeps audio of one chunk out of the next. The handle destroys it
    // on whichever return below is taken.
    StreamHandle stream(guard_create_offline_stream(recognizer, &error));
    if (!stream)
        return fail(native_error_text(error, "Failed to create Sherpa offline stream"));
    guard_free_error(error);
    // This must precede the cast below: 2147483648 samples would turn into a negative count. The
    // stream already exists at this point, and its handle cleans it up.
    if (samples.size() > MAX_LIBRARY_SAMPLES)
        return fail("Audio chunk is too large for Sherpa");
    if (!guard_accept_waveform_offline(stream.get(), sample_rate, samples.data(),
            static_cast<std::int32_t>(samples.size()), &error))
        return fail(native_error_text(error, "Failed to feed audio into Sherpa recognizer"));
    if (!guard_decode_offline_stream(recognizer, stream.get(), &error))
        return fail(native_error_text(error, "Failed to decode audio with Sherpa recognizer"));
    // Being declared after stream, the result is destroyed before the stream it was taken from.
    ResultHandle result(guard_get_offline_stream_result(stream.get(), &error));
    if (!result)
        return fail(native_error_text(error, "Failed to retrieve Sherpa transcription result"));
    guard_free_error(error);
    // The returned string is built before the handles are destroyed, so the characters are copied
    // while the library's result still exists. A null text counts as an empty transcript, not as a
    // failure.
    return result->text ? lossy_utf8(result->text) : std::string();
}

Result<VadHandle> create_vad(VadConfig const& config, float buffer_seconds)
{
    CStrings strings;
    sherpa::VadModelConfig native {};
    native.silero_vad.model = QUILL_TRY(strings.add(config.model));
    native.silero_vad.threshold = config.threshold;
    native.silero_vad.min_silence_duration = config.min_silence_duration;
    native.silero_vad.min_speech_duration = config.min_speech_duration;
    native.silero_vad.max_speech_duration = config.max_speech_duration;
    native.silero_vad.window_size = config.window_size;
    native.sample_rate = config.sample_rate;
    // Only absence selects 1; a thread count that was set, even 0, goes to the library unchanged.
    native.num_threads = config.num_threads.value_or(1);
    native.provider = QUILL_TRY(strings.add(config.provider.value_or(DEFAULT_PROVIDER)));
    native.debug = config.debug ? 1 : 0;

    QUILL_TRY(sherpa_api());
    char* error = nullptr;
    VadHandle detector(guard_create_voice_activity_detector(&native, buffer_seconds, &error));
    if (!detector)
        return fail(native_error_text(error, "Sherpa VAD initialisation failed"));
    guard_free_error(error);
    return detector;
}

Result<void> vad_accept_waveform(sherpa::VoiceActivityDetector const* detector, std::span<float const> samples)
{
    // The slices below would fit the library's count anyway. Checking the whole span first refuses
    // an oversized buffer before any of it is fed.
    if (samples.size() > MAX_LIBRARY_SAMPLES)
        return fail("VAD audio chunk is too large for Sherpa");
    char* error = nullptr;
    // 1200 samples go in as 512, 512 and 176. An empty span makes no library call and succeeds.
    for (std::size_t start = 0; start < samples.size(); start += VAD_FEED_SAMPLES) {
        auto const slice = samples.subspan(start, std::min(VAD_FEED_SAMPLES, samples.size() - start));
        // A failure stops the loop but does not take back earlier slices; the detector has already
        // received them.
        if (!guard_vad_accept_waveform(detector, slice.data(), static_cast<std::int32_t>(slice.size()), &error))
            return fail(native_error_text(error, "Sherpa VAD accept_waveform failed"));
    }
    return {};
}

Result<void> vad_flush(sherpa::VoiceActivityDetector const* detector)
{
    char* error = nullptr;
    if (!guard_vad_flush(detector, &error))
        return fail(native_error_text(error, "Sherpa VAD flush() failed"));
    return {};
}

// Exactly 1 means empty; any other value is reported as a waiting segment.
bool vad_is_empty(sherpa::VoiceActivityDetector const* detector) { return loaded_api().vad_empty(detector) == 1; }

Result<SpeechSegment> vad_front_segment(sherpa::VoiceActivityDetector const* detector)
{
    char* error = nullptr;
    // This looks at the front segment without removing it; vad_pop does that. The handle releases
    // the library's segment on return, which is why the samples are copied below.
    SegmentHandle segment(guard_vad_front(detector, &error));
    if (!segment)
        return fail(native_error_text(error, "Sherpa VAD front() failed"));
    guard_free_error(error);
    SpeechSegment copy;
    // Null samples or a count of 0 or less give an empty copy and no error; vad_drain later
    // discards such a segment.
    if (segment->samples && segment->n > 0)
        copy.samples.assign(segment->samples, segment->samples + segment->n);
    return copy;
}

Result<void> vad_pop(sherpa::VoiceActivityDetector const* detector)
{
    char* error = nullptr;
    if (!guard_vad_pop(detector, &error))
        return fail(native_error_text(error, "Sherpa VAD pop() failed"));
    return {};
}

Result<std::vector<SpeechSegment>> vad_drain(sherpa::VoiceActivityDetector const* detector)
{
    std::vector<SpeechSegment> segments;
    while (!vad_is_empty(detector)) {
        auto segment = QUILL_TRY(vad_front_segment(detector));
        // The pop comes after the copy and also for a segment without samples. If that one stayed
        // queued, the loop would meet it again and never end.
        QUILL_TRY(vad_pop(detector));
        if (!segment.samples.empty())
            segments.push_back(std::move(segment));
    }
    return segments;
}

} // namespace quill::speech
