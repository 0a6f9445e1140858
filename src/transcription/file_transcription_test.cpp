// Whole-file and fixed-chunk transcription with the real library, the generated recognizer model
// (a loud stretch decodes to "ab") and the real detector.
#include "transcription/file_transcription.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/speech_models.h"
#include "fixtures/speech_signals.h"
#include "fixtures/wav_bytes.h"
#include "speech_guard/speech_library.h"
#include "transcription/recognizer.h"
#include "transcription/transcript_text.h"

namespace {

using namespace quill;
using namespace quill::transcription;

std::size_t count_of(std::string const& text, std::string const& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class FileTranscription : public testing::Test {
protected:
    std::filesystem::path write_wav(std::string const& name, std::vector<float> const& samples)
    {
        auto const path = m_models.home() / name;
        fixtures::write_bytes(path, fixtures::wav_file_bytes({ .format_tag = 3, .bits = 32 }, fixtures::float_sample_bytes(samples)));
        return path;
    }

    fixtures::InstalledSpeechModels m_models;
    fixtures::LogCapture m_log;
};

TEST_F(FileTranscription, DecodesOnlyTheSpeechRegionsAndLogsEachStep)
{
    auto const path = write_wav("speech.wav", fixtures::speech_like_bursts(10, { { 1, 2.5 }, { 4, 5.5 }, { 7, 8.5 } }));
    auto const text = transcribe_file(path);
    ASSERT_TRUE(text) << text.error();
    // The detector may split a burst at a syllable; the model may miss the "b" of a region cut
    // right at a burst's end. Only the bursts are decoded, each region on its own.
    EXPECT_THAT(*text, testing::MatchesRegex("a[ab ]*"));
    auto const log = m_log.text();
    EXPECT_NE(log.find("[quillotrane::transcription][INFO] Starting Sherpa-ONNX transcription for: " + path.string()), std::string::npos);
    auto const regions = std::count(text->begin(), text->end(), ' ') + 1;
    EXPECT_NE(log.find(fmt::format("[quillotrane::transcription][INFO] VAD detected {} speech region(s) in ", regions)), std::string::npos) << log;
    EXPECT_NE(log.find(fmt::format("[quillotrane::transcription][INFO] Chunk {} -> ", regions)), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "] Chunk "), static_cast<std::size_t>(regions));
    EXPECT_NE(log.find("[quillotrane::transcription][INFO] Sherpa transcription complete (" + std::to_string(text->size())
                  + " characters) in "), std::string::npos);
    EXPECT_EQ(log.find("retrying the full recording"), std::string::npos);
}

TEST_F(FileTranscription, SilenceIsDecodedWholeInFifteenSecondChunksWithoutARetry)
{
    auto const text = transcribe_file(write_wav("silence.wav", std::vector<float>(500'000, 0.0F)));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "");
    auto const log = m_log.text();
    EXPECT_NE(log.find("VAD produced no segments; using full audio as fallback chunk"), std::string::npos);
    EXPECT_NE(log.find("VAD detected 1 speech region(s) in "), std::string::npos);
    EXPECT_EQ(count_of(log, "] Chunk "), 3U);
    EXPECT_EQ(log.find("retrying the full recording"), std::string::npos);
}

// The library's decode, replaced for the first few calls by one that decodes nothing (so the
// result is blank).
std::atomic<int> g_blank_decodes { 0 };
void (*g_real_decode)(sherpa::OfflineRecognizer const*, sherpa::OfflineStream const*) = nullptr;
void sometimes_blank_decode(sherpa::OfflineRecognizer const* recognizer, sherpa::OfflineStream const* stream)
{
    if (g_blank_decodes.fetch_sub(1) > 0)
        return;
    g_real_decode(recognizer, stream);
}

TEST_F(FileTranscription, BlankRegionsThatMissPartOfTheFileAreRetriedOverTheWholeRecording)
{
    auto const path = write_wav("speech.wav", fixtures::speech_like_bursts(10, { { 1, 2.5 }, { 4, 5.5 }, { 7, 8.5 } }));
    auto table = **speech::sherpa_api();
    g_real_decode = table.decode_offline_stream;
    table.decode_offline_stream = sometimes_blank_decode;
    speech::ScopedSherpaApi swap(table);

    g_blank_decodes = 3;   // the three regions blank, then the whole file decodes
    auto const text = transcribe_file(path);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "ababab");
    EXPECT_TRUE(m_log.has("quillotrane::transcription", "WARN", "VAD-selected audio produced no text; retrying the full recording"));
    EXPECT_NE(m_log.text().find("] Import chunk 1 -> 6 chars in "), std::string::npos);

    g_blank_decodes = 4;   // blank again: the empty text, not a failure
    EXPECT_EQ(transcribe_file(path).value_or("(failed)"), "");
}

TEST_F(FileTranscription, DecodeFailuresAndEmptyFilesComeBackAsTexts)
{
    EXPECT_EQ(fixtures::error_of(transcribe_file(write_wav("empty.wav", {}))), "Audio file is empty");
    EXPECT_EQ(fixtures::error_of(transcribe_file(m_models.home() / "none.wav")),
        "Failed to open audio file: No such file or directory (os error 2)");
}

// Runs before any recognizer exists in this process (each test runs in its own under CTest).
TEST_F(FileTranscription, ChunkedTranscriptionOfNothingFailsBeforeTheRecognizerIsCreated)
{
    EXPECT_EQ(fixtures::error_of(transcribe_in_chunks({}, audio::never_cancel)), "Audio file is empty");
    EXPECT_FALSE(is_recognizer_created());
}

TEST_F(FileTranscription, ChunkedTranscriptionChecksCancellationBeforeEveryChunk)
{
    auto const audio = fixtures::speech_like_bursts(40, { { 1, 2 }, { 20, 21 }, { 35, 36 } });   // 3 chunks
    int asked = 0;
    auto const cancelled = transcribe_in_chunks(audio, [&] { ++asked; return true; });
    EXPECT_EQ(fixtures::error_of(cancelled), audio::IMPORT_CANCELLED);
    EXPECT_EQ(fixtures::error_kind_of(cancelled), ErrorKind::Cancelled);   // The import's progress decides on it.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_log.text().find("Import chunk"), std::string::npos);

    asked = 0;
    EXPECT_EQ(fixtures::error_of(transcribe_in_chunks(audio, [&] { return ++asked == 3; })), audio::IMPORT_CANCELLED);
    EXPECT_EQ(count_of(m_log.text(), "] Import chunk "), 2U);

    auto const whole = transcribe_in_chunks(audio, audio::never_cancel);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, "ab ab ab");   // each chunk holds one burst with silence around it

    // The lock is free again after a cancelled run.
    auto recognizer = shared_recognizer().value();
    EXPECT_TRUE(lock_recognizer(*recognizer));
}

TEST_F(FileTranscription, ChunkViewsGiveTheTranscriptOfSeparateCopiesOfEachChunk)
{
    // Bursts on both sides of the 15 s and 30 s cuts and one across the first: a view that started
    // or ended at the wrong sample would change what its chunk decodes to.
    auto const audio = fixtures::speech_like_bursts(50, { { 13.5, 14.9 }, { 14.5, 15.5 }, { 15.1, 16.5 }, { 29, 29.99 }, { 42, 44 } });
    auto const viewed = transcribe_in_chunks(audio, audio::never_cancel);
    ASSERT_TRUE(viewed) << viewed.error();

    auto recognizer = shared_recognizer().value();
    std::string copied;
    {
        auto guard = lock_recognizer(*recognizer).value();
        for (std::size_t start = 0; start < audio.size(); start += 240'000) {
            std::vector<float> const copy(audio.begin() + static_cast<std::ptrdiff_t>(start),
                audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), start + 240'000)));
            auto const text = guard->decode(copy);
            ASSERT_TRUE(text) << text.error();
            append_with_space(copied, *text);
        }
    }
    EXPECT_EQ(*viewed, copied);
    EXPECT_NE(*viewed, "");
}

} // namespace
