// The guard and the handles against the real speech library, with single table entries swapped
// for fakes where a failure has to be provoked.
#include "speech_guard/speech_handles.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/speech_signals.h"
#include "fixtures/test_support.h"
#include "speech_guard/guard.h"
#include "speech_guard/sherpa_abi.h"
#include "speech_guard/speech_library.h"

namespace {

using namespace quill;
using namespace quill::speech;
using quill::fixtures::Burst;

// The real table, copied before any test swaps an entry.
sherpa::Api const& real_api()
{
    // The static is filled once, on the first call, so that call has to happen while no swap is
    // active. The tests get this by building their table from real_api() before they create a
    // ScopedSherpaApi.
    static sherpa::Api const table = [] {
        auto api = sherpa_api();
        // The ASSERT macros need a function returning void, so a load failure is thrown instead.
        // The static then stays uninitialised and the next call tries again.
        if (!api)
            throw std::runtime_error(api.error());
        return **api;
    }();
    return table;
}

// Nothing here checks that the files exist. Tests can thus pass a folder whose model fails while
// decoding, or a path that is not there at all.
RecognizerConfig test_model_config(std::filesystem::path const& folder = fixtures::test_model_dir())
{
    RecognizerConfig config;
    config.encoder = folder / "encoder.int8.onnx";
    config.decoder = folder / "decoder.int8.onnx";
    config.joiner = folder / "joiner.int8.onnx";
    config.tokens = folder / "tokens.txt";
    config.decoding_method = "greedy_search";
    config.model_type = "nemo_transducer";
    config.sample_rate = 16000;
    config.feature_dim = 80;
    return config;
}

VadConfig detector_config()
{
    // Speech of 0.1 s is enough for a segment, and the 15 s limit lies far above the bursts used
    // here. A window of 512 samples at 16000 Hz lasts 32 ms. The thread count and the provider
    // stay absent, so that create_vad has to fill them in.
    return VadConfig { .model = fixtures::silero_vad_file(), .threshold = 0.5F, .min_silence_duration = 0.05F,
        .min_speech_duration = 0.1F, .max_speech_duration = 15.0F, .window_size = 512, .sample_rate = 16000 };
}

// What a swapped entry does when it is called.
enum class Fault { ThrowEmpty, ThrowBlank, ThrowMessage, ThrowInvalidUtf8, ThrowNonStandard, ReturnNull };

// Table entries are plain function pointers and cannot capture anything, so the fakes take their
// orders and keep their counts in globals. A test has to set or reset these before it relies on
// them.
Fault g_fault = Fault::ReturnNull;
int g_streams_created = 0;
int g_streams_destroyed = 0;
int g_accept_calls = 0;

// ReturnNull comes back normally. The stream and result fakes then return null, but the accept and
// decode fakes would look like a success, so the failure cases use ReturnNull with the first two
// only.
void raise_fault()
{
    switch (g_fault) {
    // An empty message and a blank one are separate faults because they end differently: the empty
    // one is reported as "Unknown native Sherpa exception", the blank one as the fallback of the
    // failing step.
    case Fault::ThrowEmpty: throw std::runtime_error("");
    case Fault::ThrowBlank: throw std::runtime_error(" \t\n ");
    case Fault::ThrowMessage: throw std::runtime_error("ONNX runtime refused the input");
    case Fault::ThrowInvalidUtf8: throw std::runtime_error("bad \xFF byte");
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through.
    case Fault::ThrowNonStandard: throw 42;
    case Fault::ReturnNull: return;
    }
}

sherpa::OfflineStream const* counting_create_stream(sherpa::OfflineRecognizer const* recognizer)
{
    // The count goes up after the real call, so a creation that throws is not counted as a stream
    // to be destroyed.
    auto const* stream = real_api().create_offline_stream(recognizer);
    ++g_streams_created;
    return stream;
}
void counting_destroy_stream(sherpa::OfflineStream const* stream)
{
    ++g_streams_destroyed;
    real_api().destroy_offline_stream(stream);
}
void counting_accept(sherpa::OfflineStream const* stream, std::int32_t rate, float const* samples, std::int32_t n)
{
    ++g_accept_calls;
    real_api().accept_waveform_offline(stream, rate, samples, n);
}
sherpa::OfflineStream const* faulty_create_stream(sherpa::OfflineRecognizer const*)
{
    // No stream is made or counted here, so a test that swaps in this entry should see no
    // destruction either.
    raise_fault();
    return nullptr;
}
void faulty_accept(sherpa::OfflineStream const*, std::int32_t, float const*, std::int32_t) { raise_fault(); }
void faulty_decode(sherpa::OfflineRecognizer const*, sherpa::OfflineStream const*) { raise_fault(); }
sherpa::OfflineRecognizerResult const* faulty_result(sherpa::OfflineStream const*)
{
    raise_fault();
    return nullptr;
}

// The recognizer is loaded through the real table before the test body runs and is released after
// the body's swaps have ended, so the fakes see neither event.
class SpeechHandles : public testing::Test {
protected:
    void SetUp() override
    {
        // The counters are globals and would otherwise carry over from the previous test.
        g_streams_created = g_streams_destroyed = g_accept_calls = 0;
        auto recognizer = create_recognizer(test_model_config());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can use
        // m_recognizer without checking it.
        ASSERT_TRUE(recognizer) << recognizer.error();
        m_recognizer = std::move(*recognizer);
    }

    // The real table with stream creation, destruction and feeding counted.
    sherpa::Api counting_table() const
    {
        // auto drops the reference and makes a copy, so the assignments below leave the real table
        // untouched.
        auto table = real_api();
        table.create_offline_stream = counting_create_stream;
        table.destroy_offline_stream = counting_destroy_stream;
        table.accept_waveform_offline = counting_accept;
        return table;
    }

    RecognizerHandle m_recognizer;
    // The signal lasts ten seconds and has three one-second bursts with silence around them.
    std::vector<float> const m_bursts = fixtures::speech_like_bursts(10, { { 1, 2 }, { 4, 5 }, { 7, 8 } });
};

TEST_F(SpeechHandles, RealModelDecodesBurstsAndSilence)
{
    // A failed decode turns into "(failed)", which differs from both expected texts. For the
    // silence below it keeps an error apart from a correct empty transcript.
    EXPECT_EQ(decode_chunk(m_recognizer.get(), 16000, m_bursts).value_or("(failed)"), "ababab");
    std::vector<float> const silence(3 * 16000, 0.0F);
    EXPECT_EQ(decode_chunk(m_recognizer.get(), 16000, silence).value_or("(failed)"), "");
}

TEST_F(SpeechHandles, EveryDecodeStepReportsItsFailureAndDestroysTheStream)
{
    // step selects the table entry to replace, fault what the replacement does, and expected is
    // the exact message decode_chunk has to return.
    struct Case {
        char const* step;
        Fault fault;
        std::string expected;
    };
    std::string const fallback_stream = "Failed to create Sherpa offline stream";
    // Three sources of text are covered: the exception's own message, with a bad byte turned into
    // U+FFFD; the fixed text for an empty message or a thrown int; and the step's fallback for a
    // blank message or a null result.
    Case const cases[] = {
        { "stream", Fault::ThrowEmpty, "Unknown native Sherpa exception" },
        { "stream", Fault::ThrowBlank, fallback_stream },
        { "stream", Fault::ThrowNonStandard, "Unknown native Sherpa exception" },
        { "stream", Fault::ThrowInvalidUtf8, "bad \uFFFD byte" },
        { "stream", Fault::ReturnNull, fallback_stream },
        { "accept", Fault::ThrowMessage, "ONNX runtime refused the input" },
        { "accept", Fault::ThrowBlank, "Failed to feed audio into Sherpa recognizer" },
        { "decode", Fault::ThrowMessage, "ONNX runtime refused the input" },
        { "decode", Fault::ThrowEmpty, "Unknown native Sherpa exception" },
        { "decode", Fault::ThrowBlank, "Failed to decode audio with Sherpa recognizer" },
        { "result", Fault::ThrowNonStandard, "Unknown native Sherpa exception" },
        { "result", Fault::ReturnNull, "Failed to retrieve Sherpa transcription result" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " -> " + c.expected);
        g_fault = c.fault;
        // Resetting here makes the comparison at the end of the loop speak for this case alone.
        g_streams_created = g_streams_destroyed = 0;
        // Starting from a new table in each pass leaves exactly one faulty entry; the steps before
        // it run for real.
        auto table = counting_table();
        // The string_view makes == compare characters; comparing two char pointers would compare
        // addresses.
        std::string_view const step = c.step;
        if (step == "stream")
            table.create_offline_stream = faulty_create_stream;
        if (step == "accept")
            table.accept_waveform_offline = faulty_accept;
        if (step == "decode")
            table.decode_offline_stream = faulty_decode;
        if (step == "result")
            table.get_offline_stream_result = faulty_result;
        // The swap lasts to the end of the pass. The stream is destroyed inside decode_chunk, so
        // the counting entry is still in place when that happens.
        ScopedSherpaApi swap(table);
        auto text = decode_chunk(m_recognizer.get(), 16000, m_bursts);
        ASSERT_FALSE(text) << *text;
        EXPECT_EQ(text.error(), c.expected);
        // For the "stream" cases both counts are 0. For the later steps one stream was created and
        // must be gone again, although decode_chunk returned early.
        EXPECT_EQ(g_streams_destroyed, g_streams_created);
    }
}

TEST_F(SpeechHandles, TheBarrierCatchesWhatTheRealLibraryThrowsWhileDecoding)
{
    // This model loads, but the inference runtime throws from inside every decode.
    auto failing = create_recognizer(test_model_config(fixtures::failing_model_dir()));
    ASSERT_TRUE(failing) << failing.error();
    auto text = decode_chunk(failing->get(), 16000, m_bursts);
    ASSERT_FALSE(text);
    // None of the fallback texts in decode_chunk contains "MatMul", so finding it shows that the
    // message came from the exception.
    EXPECT_NE(text.error().find("MatMul"), std::string::npos) << text.error();
    // The process and the good recognizer carry on.
    EXPECT_EQ(decode_chunk(m_recognizer.get(), 16000, m_bursts).value_or("(failed)"), "ababab");
}

TEST_F(SpeechHandles, AChunkAboveTheLibrarysCountLimitIsRefusedAfterTheStreamIsMade)
{
    // 2^31 samples of address space that is never touched: a valid range without 8 GiB of memory.
    std::size_t const count = std::size_t(1) << 31;
    void* memory = ::mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // The count is one above the largest std::int32_t, the smallest size that has to be refused.
    std::span<float const> const huge(static_cast<float const*>(memory), count);
    {
        // The inner block ends the swap before the detector is created, so the second half runs on
        // the real table.
        ScopedSherpaApi swap(counting_table());
        auto text = decode_chunk(m_recognizer.get(), 16000, huge);
        EXPECT_EQ(text.error(), "Audio chunk is too large for Sherpa");
        // These counts pin the order inside decode_chunk: the stream is made first, then the size
        // is refused, the stream is destroyed, and no sample is handed over.
        EXPECT_EQ(g_streams_created, 1);
        EXPECT_EQ(g_streams_destroyed, 1);
        EXPECT_EQ(g_accept_calls, 0);
    }
    auto detector = create_vad(detector_config(), 5.0F);
    ASSERT_TRUE(detector) << detector.error();
    // The size is checked before the slicing loop, so the unbacked memory is not read here either.
    EXPECT_EQ(vad_accept_waveform(detector->get(), huge).error(), "VAD audio chunk is too large for Sherpa");
    ::munmap(memory, count * sizeof(float));
}

sherpa::OfflineRecognizerResult g_fake_result {};
int g_results_destroyed = 0;
sherpa::OfflineRecognizerResult const* fake_result(sherpa::OfflineStream const*) { return &g_fake_result; }
// The fake result is a global object, so the real destroy function must not get it. Counting the
// calls is enough to show that it was released.
void fake_destroy_result(sherpa::OfflineRecognizerResult const*) { ++g_results_destroyed; }

TEST_F(SpeechHandles, ResultTextIsCopiedRepairedAndReleased)
{
    struct Case {
        char const* library_text;
        std::string expected;
    };
    // In the second text 0xC3 announces a two-byte character, but 0x28 is a plain "(" and cannot
    // continue it. So 0xC3 alone becomes U+FFFD and the parenthesis survives.
    Case const cases[] = {
        { nullptr, "" },
        { " a\xC3\x28 b ", " a\uFFFD( b " },   // Invalid bytes replaced, white space kept.
    };
    for (auto const& c : cases) {
        auto table = counting_table();
        table.get_offline_stream_result = fake_result;
        table.destroy_offline_recognizer_result = fake_destroy_result;
        ScopedSherpaApi swap(table);
        g_fake_result.text = c.library_text;
        g_results_destroyed = 0;
        EXPECT_EQ(decode_chunk(m_recognizer.get(), 16000, m_bursts).value_or("(failed)"), c.expected);
        // A result whose text is null still has to be released, exactly once.
        EXPECT_EQ(g_results_destroyed, 1);
    }
}

// What the library was handed by the last creation call.
struct SeenRecognizerConfig {
    int calls = 0;
    // This is a shallow copy. Its text pointers lead into strings that are gone once
    // create_recognizer returns, so afterwards they may be compared with null but not read; texts
    // holds the readable copies.
    sherpa::OfflineRecognizerConfig raw {};
    std::vector<std::string> texts;
} g_seen;

sherpa::OfflineRecognizer const* recording_create(sherpa::OfflineRecognizerConfig const* config)
{
    ++g_seen.calls;
    g_seen.raw = *config;
    auto const& model = config->model_config;
    // The order of this list is the order of the expected vector in
    // FillsTheLibraryConfigurationAndNothingElse; change both together. "(null)" keeps a null
    // pointer apart from an empty text.
    for (char const* text : { model.transducer.encoder, model.transducer.decoder, model.transducer.joiner,
             model.tokens, model.provider, model.model_type, model.modeling_unit, model.bpe_vocab,
             config->decoding_method, config->hotwords_file })
        g_seen.texts.push_back(text ? text : "(null)");
    // Returning null makes the creation fail after the recording, so no invented recognizer ever
    // needs destroying.
    return nullptr;
}

TEST(CreateRecognizer, FillsTheLibraryConfigurationAndNothingElse)
{
    auto table = real_api();
    table.create_offline_recognizer = recording_create;
    ScopedSherpaApi swap(table);
    g_seen = {};
    // The creation entry is replaced, so "/m" is never opened and serves just to make the expected
    // paths short.
    RecognizerConfig config = test_model_config("/m");
    // 3 differs from the default of 1, so finding it below proves that the value was passed on.
    config.num_threads = 3;
    auto created = create_recognizer(config);
    EXPECT_EQ(created.error(), "SherpaOnnxCreateOfflineRecognizer failed");   // A null handle, no exception.
    ASSERT_EQ(g_seen.calls, 1);
    // "cpu" in fifth place comes from the absent provider. The three empty entries are the
    // modeling unit, the vocabulary and the hotwords file: unset texts arrive as "", not as null.
    EXPECT_EQ(g_seen.texts, (std::vector<std::string> { "/m/encoder.int8.onnx", "/m/decoder.int8.onnx",
        "/m/joiner.int8.onnx", "/m/tokens.txt", "cpu", "nemo_transducer", "", "", "greedy_search", "" }));
    auto const& raw = g_seen.raw;
    EXPECT_EQ(raw.feat_config.sample_rate, 16000);
    EXPECT_EQ(raw.feat_config.feature_dim, 80);
    EXPECT_EQ(raw.model_config.num_threads, 3);
    EXPECT_EQ(raw.model_config.debug, 0);
    // create_recognizer does not assign this member, so the 0 comes from the zeroed structure.
    EXPECT_EQ(raw.max_active_paths, 0);
    EXPECT_EQ(raw.hotwords_score, 0.0F);
    EXPECT_EQ(raw.blank_penalty, 0.0F);
    // Every member of the other model families, the language model and the replacer stays null.
    for (char const* unused : { raw.model_config.paraformer.model, raw.model_config.whisper.encoder,
             raw.model_config.telespeech_ctc, raw.model_config.sense_voice.model, raw.model_config.canary.encoder,
             raw.model_config.funasr_nano.llm, raw.model_config.qwen3_asr.encoder,
             raw.model_config.cohere_transcribe.encoder, raw.lm_config.model, raw.rule_fsts, raw.rule_fars,
             raw.hr.dict_dir, raw.hr.lexicon, raw.hr.rule_fsts })
        EXPECT_EQ(unused, nullptr);
}

TEST(CreateRecognizer, TextsWithNulNeverReachTheLibrary)
{
    auto table = real_api();
    table.create_offline_recognizer = recording_create;
    ScopedSherpaApi swap(table);
    g_seen = {};
    // Pointers to members run one check over several fields. provider is an optional and has a
    // different type, so it is tested separately below.
    for (auto field : { &RecognizerConfig::encoder, &RecognizerConfig::tokens, &RecognizerConfig::model_type }) {
        RecognizerConfig config = test_model_config();
        // The length 2 is needed: without it the string would be built up to the NUL, nothing
        // would be appended, and the configuration would be valid.
        config.*field += std::string("\0x", 2);
        EXPECT_EQ(create_recognizer(config).error(), "Sherpa config contained an unexpected NUL byte");
    }
    RecognizerConfig config = test_model_config();
    config.provider = std::string("c\0pu", 4);
    EXPECT_EQ(create_recognizer(config).error(), "Sherpa config contained an unexpected NUL byte");
    // The recording fake counts its calls, so 0 shows that all four configurations were refused
    // before the library's creation function.
    EXPECT_EQ(g_seen.calls, 0);
}

TEST(CreateRecognizer, RealLibraryRefusesMissingModelFilesWithTheFallbackText)
{
    // The fallback appears when the library leaves no text, or a blank one, so this shows that
    // missing files give a null recognizer without a usable message.
    EXPECT_EQ(create_recognizer(test_model_config("/nonexistent/model")).error(),
        "SherpaOnnxCreateOfflineRecognizer failed");
}

sherpa::VadModelConfig g_seen_vad {};
float g_seen_buffer = 0;
// The provider is copied during the call because the pointer in g_seen_vad is stale once
// create_vad returns.
std::string g_seen_vad_provider;
sherpa::VoiceActivityDetector const* recording_create_vad(sherpa::VadModelConfig const* config, float buffer)
{
    g_seen_vad = *config;
    g_seen_buffer = buffer;
    g_seen_vad_provider = config->provider ? config->provider : "(null)";
    // A blank exception ends the creation after the recording, and also takes create_vad through
    // its fallback message.
    throw std::runtime_error("  ");
}

TEST(CreateVad, FillsTheDetectorConfigurationWithDefaultsForAbsentMembers)
{
    auto table = real_api();
    table.create_voice_activity_detector = recording_create_vad;
    ScopedSherpaApi swap(table);
    auto detector = create_vad(detector_config(), 7.5F);
    EXPECT_EQ(detector.error(), "Sherpa VAD initialisation failed");   // A blank exception message.
    EXPECT_EQ(g_seen_buffer, 7.5F);
    EXPECT_EQ(g_seen_vad_provider, "cpu");
    EXPECT_EQ(g_seen_vad.num_threads, 1);
    EXPECT_EQ(g_seen_vad.sample_rate, 16000);
    EXPECT_EQ(g_seen_vad.silero_vad.window_size, 512);
    EXPECT_EQ(g_seen_vad.silero_vad.threshold, 0.5F);
    EXPECT_EQ(g_seen_vad.silero_vad.min_silence_duration, 0.05F);
    EXPECT_EQ(g_seen_vad.silero_vad.min_speech_duration, 0.1F);
    EXPECT_EQ(g_seen_vad.silero_vad.max_speech_duration, 15.0F);
    // create_vad fills the silero_vad part and leaves this one as the zeroed structure had it.
    EXPECT_EQ(g_seen_vad.ten_vad.model, nullptr);
}

// Seconds of the signal covered by each segment, found by locating its samples in the signal.
std::vector<std::pair<double, double>> locate(std::vector<SpeechSegment> const& segments, std::vector<float> const& signal)
{
    std::vector<std::pair<double, double>> spans;
    for (auto const& segment : segments) {
        // The match is exact, sample by sample. A segment found at index 16000 with 24000 samples
        // becomes 1.0 to 2.5 s. One that is not found gets the end of the signal as its start,
        // which fits none of the bursts.
        auto it = std::search(signal.begin(), signal.end(), segment.samples.begin(), segment.samples.end());
        double const start = static_cast<double>(it - signal.begin()) / 16000;
        spans.emplace_back(start, start + static_cast<double>(segment.samples.size()) / 16000);
    }
    return spans;
}

std::vector<SpeechSegment> detect(std::vector<float> const& signal, std::size_t block)
{
    // A new detector for each call keeps state from one block size out of the next run.
    auto detector = create_vad(detector_config(), 20.0F);
    EXPECT_TRUE(detector) << detector.error();
    std::span<float const> rest(signal);
    while (!rest.empty()) {
        // The last piece is shorter when the signal is not a multiple of block; first() must not
        // be asked for more than is left.
        auto const piece = rest.first(std::min(block, rest.size()));
        EXPECT_TRUE(vad_accept_waveform(detector->get(), piece));
        rest = rest.subspan(piece.size());
    }
    // Flushing has to come before the drain, so that speech still open at the end of the signal is
    // queued as well.
    EXPECT_TRUE(vad_flush(detector->get()));
    auto segments = vad_drain(detector->get());
    EXPECT_TRUE(segments) << segments.error();
    return segments.value_or(std::vector<SpeechSegment> {});
}

TEST(RealDetector, FindsEachBurstAndNothingInSilenceWhateverTheBlockSize)
{
    std::vector<Burst> const bursts = { { 1, 2.5 }, { 4, 5.5 }, { 7, 8.5 } };
    auto const signal = fixtures::speech_like_bursts(10, bursts);
    // The whole buffer at once must give what small capture blocks give.
    for (std::size_t block : { signal.size(), std::size_t(160), std::size_t(4800) }) {
        // The blocks of 160 and 4800 samples are not multiples of the 512-sample window (4800 is 9
        // windows and 192 samples), so block and window boundaries do not line up.
        SCOPED_TRACE(block);
        auto const spans = locate(detect(signal, block), signal);
        std::vector<int> hits(bursts.size(), 0);
        for (auto const& [start, end] : spans) {
            // A segment may start 0.1 s before its burst and end 0.6 s after it. For the burst
            // from 1 to 2.5 s that allows 0.9 to 3.1 s, and the next range starts at 3.9 s, so a
            // segment can match one burst at most.
            auto const burst = std::find_if(bursts.begin(), bursts.end(),
                [&](Burst const& b) { return start >= b.start_seconds - 0.1 && end <= b.end_seconds + 0.6; });
            ASSERT_NE(burst, bursts.end()) << "segment " << start << "-" << end << " lies in the silence";
            ++hits[burst - bursts.begin()];
        }
        // Exactly one hit for each burst is required: a missed burst would show as 0, one cut into
        // two segments as 2.
        EXPECT_EQ(hits, std::vector<int>({ 1, 1, 1 }));
    }
    EXPECT_TRUE(detect(std::vector<float>(10 * 16000, 0.0F), 512).empty());
}

// A scripted detector queue: empty twice, then segments of 0 and 3 samples, then empty.
int g_queue_position = 0;
int g_pops = 0;
int g_segments_destroyed = 0;
bool g_front_fails_second_time = false;
float const g_three_samples[3] = { 0.25F, -0.5F, 0.75F };
sherpa::SpeechSegment g_segments[2] = { { 0, nullptr, 0 }, { 0, g_three_samples, 3 } };

// g_queue_position is the whole state of the scripted queue: this function and scripted_front read
// it, and scripted_pop moves it on. After two pops the queue is empty.
std::int32_t scripted_empty(sherpa::VoiceActivityDetector const*) { return g_queue_position >= 2 ? 1 : 0; }
sherpa::SpeechSegment const* scripted_front(sherpa::VoiceActivityDetector const*)
{
    // Position 1 is the second segment, so the failure comes after vad_drain has already taken and
    // popped the first.
    if (g_front_fails_second_time && g_queue_position == 1)
        throw std::runtime_error("front exploded");
    return &g_segments[g_queue_position];
}
void scripted_pop(sherpa::VoiceActivityDetector const*) { ++g_pops, ++g_queue_position; }
void scripted_destroy_segment(sherpa::SpeechSegment const*) { ++g_segments_destroyed; }

TEST(VadDrain, DropsEmptySegmentsAndDropsEverythingOnAFailure)
{
    auto table = real_api();
    table.vad_empty = scripted_empty;
    table.vad_front = scripted_front;
    table.vad_pop = scripted_pop;
    table.destroy_speech_segment = scripted_destroy_segment;
    ScopedSherpaApi swap(table);
    auto const* detector = reinterpret_cast<sherpa::VoiceActivityDetector const*>(&g_queue_position);

    auto segments = vad_drain(detector);
    ASSERT_TRUE(segments) << segments.error();
    ASSERT_EQ(segments->size(), 1U);
    EXPECT_EQ(segments->front().samples, std::vector<float>(g_three_samples, g_three_samples + 3));
    // Two pops for one returned segment: the segment without samples was removed from the queue
    // too, and both library segments were released.
    EXPECT_EQ(g_pops, 2);
    EXPECT_EQ(g_segments_destroyed, 2);

    // The first drain left the position at 2, where the queue counts as empty; without the rewind
    // the second drain would succeed at once.
    g_queue_position = 0;
    g_front_fails_second_time = true;
    EXPECT_EQ(vad_drain(detector).error(), "front exploded");
}

TEST(NativeErrorText, LibraryTextWinsUnlessItIsMissingOrBlank)
{
    // native_error_text releases the text it gets, so a literal cannot be passed directly. The
    // extra byte holds the terminating NUL that strcpy writes.
    auto own = [](char const* text) {
        auto* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(copy, text);
        return copy;
    };
    EXPECT_EQ(native_error_text(nullptr, "fallback"), "fallback");
    EXPECT_EQ(native_error_text(own(" \u3000\n"), "fallback"), "fallback");   // Unicode white space only.
    EXPECT_EQ(native_error_text(own(" kept as is "), "fallback"), " kept as is ");
}

} // namespace
