// The audio-file import: its refusal texts, its options, its result, the history and clipboard it
// touches, and cancellation, with the real decoder, the test model and a real history database.
#include "dictation/audio_import.h"

#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/import_job.h"
#include "dictation/mic_check.h"
#include "dictation/recording_slot.h"
#include "fixtures/dictation_app.h"
#include "fixtures/pulse_source.h"
#include "fixtures/wav_bytes.h"

namespace {

using namespace quill;
using namespace quill::dictation;
namespace fs = std::filesystem;

// Shared ending of the refusals for .ds2, .dss and names without an extension. The "Unsupported
// audio file type" texts word their list differently ("Supported import types are"), so they are
// spelled out in full below.
constexpr char const* SUPPORTED = "Supported imports are .wav, .mp3, .m4a, and .aac.";

// A file of `size` bytes that takes no room on disk.
fs::path sparse_file(fs::path const& path, std::uint64_t size)
{
    { std::ofstream(path).flush(); }
    // truncate() only resizes an existing file, so the stream above must create it first. Growing
    // it leaves a hole that reads as zeros, which is enough for checks that look at size and name.
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

// The table fixes the order of the checks as well as their texts: existence, regular file, size,
// then type. "big.xyz" is both too large and of an unknown type, and must report its size.
TEST(ImportValidation, RefusesWithTheTextOfTheFirstFailingCheck)
{
    fixtures::TempDir dir;
    fs::create_directories(dir / "folder.wav");
    struct Case {
        fs::path path;
        std::string error;   // "" for accepted.
    };
    // The files are created while this table is initialised, so they exist before the loop runs;
    // "missing.wav" is only named. The limit is inclusive: 256 * 1048576 = 268435456 bytes pass,
    // and one byte more is refused although it still prints as 256.0 MB. std::filesystem gives
    // ".wav" no extension because the leading dot belongs to the name, while "trailing." has the
    // extension ".", which with the sentence's full stop prints as "..".
    Case const cases[] = {
        { dir / "missing.wav", "Audio file not found: " + (dir / "missing.wav").string() },
        { dir / "folder.wav", "Audio path is not a file: " + (dir / "folder.wav").string() },
        { sparse_file(dir / "limit.wav", 268'435'456), "" },
        { sparse_file(dir / "over.wav", 268'435'457), "Imported audio is too large (256.0 MB). The current limit is 256 MB." },
        { sparse_file(dir / "big.xyz", 300 * 1048576ULL), "Imported audio is too large (300.0 MB). The current limit is 256 MB." },
        { sparse_file(dir / "Talk.WAV", 10), "" },
        { sparse_file(dir / "song.Mp3", 10), "" },
        { sparse_file(dir / "a.m4a", 10), "" },
        { sparse_file(dir / "b.aac", 10), "" },
        { sparse_file(dir / "memo.DS2", 10),
            std::string(".ds2 files are not available in this version of Quillotrane. ") + SUPPORTED
                + " If you need this recording now, convert it to WAV or MP3 first, then import the converted file." },
        { sparse_file(dir / "dictation.dss", 10),
            std::string(".dss files are not available in this version of Quillotrane. ") + SUPPORTED
                + " If you need this recording now, convert it to WAV or MP3 first, then import the converted file." },
        { sparse_file(dir / "notes.txt", 10), "Unsupported audio file type .txt. Supported import types are .wav, .mp3, .m4a, and .aac." },
        { sparse_file(dir / "trailing.", 10), "Unsupported audio file type .. Supported import types are .wav, .mp3, .m4a, and .aac." },
        { sparse_file(dir / "noextension", 10), std::string("Unable to determine the file type. ") + SUPPORTED },
        { sparse_file(dir / ".wav", 10), std::string("Unable to determine the file type. ") + SUPPORTED },
        { sparse_file(dir / "long.extensionthatgoeson", 10),
            "Unsupported audio file type .extensionthatgoeson. Supported import types are .wav, .mp3, .m4a, and .aac." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto result = validate_import_path(c.path.string());
        // An accepted path is mapped to the empty string, so one comparison covers both outcomes
        // and a failure shows the unexpected text.
        EXPECT_EQ(result ? std::string() : result.error().text(), c.error);
    }
}

// The limit is 120 * 60 * 1000 = 7200000 ms, inclusive. One millisecond more is refused even
// though it rounds to the same "120.0 minutes"; 9000000 / 60000 gives the 150.0.
TEST(ImportValidation, TheDurationLimitAcceptsExactly120Minutes)
{
    EXPECT_TRUE(check_import_duration(7'200'000));
    EXPECT_EQ(fixtures::error_of(check_import_duration(7'200'001)), "Imported audio is too long (120.0 minutes). The current limit is 120 minutes.");
    EXPECT_EQ(fixtures::error_of(check_import_duration(9'000'000)), "Imported audio is too long (150.0 minutes). The current limit is 120 minutes.");
}

TEST(ImportValidation, OptionsAndSourceNames)
{
    // An absent key takes its default: no copying, and saving to the history.
    auto defaults = import_options_from_json(Json::object()).value();
    EXPECT_FALSE(defaults.auto_copy);
    EXPECT_EQ(defaults.history_mode, ImportHistoryMode::Save);
    // The unknown key "extra" is ignored rather than refused.
    auto given = import_options_from_json(Json::parse(R"({"autoCopy":true,"historyMode":"private","extra":1})")).value();
    EXPECT_TRUE(given.auto_copy);
    EXPECT_EQ(given.history_mode, ImportHistoryMode::Private);
    // An explicit null is accepted for either key, unlike a value of the wrong type or an unknown
    // word, which are refused below.
    EXPECT_TRUE(import_options_from_json(Json::parse(R"({"autoCopy":null,"historyMode":null})")));
    EXPECT_EQ(fixtures::error_of(import_options_from_json(Json::parse(R"({"historyMode":"loud"})"))),
        "unknown variant `loud`, expected `save` or `private`");
    EXPECT_EQ(fixtures::error_of(import_options_from_json(Json::parse(R"({"autoCopy":"yes"})"))),
        R"(invalid type: string "yes", expected a boolean)");

    EXPECT_EQ(import_source_name("/home/ana/Talk.wav"), "Talk.wav");
    // The root has no file name to show, so the path itself is the source name.
    EXPECT_EQ(import_source_name("/"), "/");
    // The name keeps its bytes even where they are not UTF-8; no replacement character is put in
    // at this stage.
    EXPECT_EQ(import_source_name(std::string("/tmp/bad\xff.wav")), std::string("/tmp/bad\xff.wav"));
}

// GoogleTest builds a new fixture for each test, so events, clipboard and history start fresh. The
// import slot does not belong to the fixture: begin_import() and is_import_running() take no app.
// That is why tests check that the slot is empty again at their end.
class Import : public testing::Test {
protected:
    fixtures::DictationApp m_app;
    fixtures::TempDir m_files;

    // Writes bursts of 0.6 s with 0.8 s of silence before, between and after them, so n bursts
    // last 0.6n + 0.8(n + 1) seconds: 2.2 s for one, 5.0 s for three. The test model answers "ab"
    // for each burst, and no bursts give a blank transcript. The expected texts and durations
    // below depend on these numbers.
    fs::path noise_file(std::string const& name, int bursts)
    {
        auto path = m_files / name;
        fixtures::write_wav_file(path, fixtures::noise_bursts(16000, 1, bursts, 0.6, 0.8), 16000, 1);
        return path;
    }
    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (auto const& e : m_app.events().events())
            names.push_back(e.name);
        return names;
    }
};

TEST_F(Import, AFileIsTranscribedCopiedAndStoredWithItsDuration)
{
    auto path = noise_file("Meeting.wav", 3);
    auto result = transcribe_imported_audio(m_app.app(), m_app.history(), path.string(), { .auto_copy = true });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(to_json(*result).dump(), R"({"text":"ababab","copiedToClipboard":true,"savedToHistory":true,"sourceName":"Meeting.wav","durationMs":5000,"historySaveError":null})");
    EXPECT_EQ(m_app.clipboard().writes(), std::vector<std::string> { "ababab" });
    EXPECT_EQ(m_app.progress_texts(), (std::vector<std::string> { "Preparing imported audio: Meeting.wav", "Imported transcription complete!" }));
    // The completion text is sent before the insert is tried, so the history event can only come
    // after it.
    EXPECT_EQ(event_names().back(), "history-updated");
    auto entries = m_app.history().list_history(std::nullopt).value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, (history::TranscriptionSource { history::ImportedFile { "Meeting.wav", 5000 } }));
    // The job is local to run_import, so the slot is already free when the call returns.
    EXPECT_FALSE(is_import_running());
}

TEST_F(Import, AnOverLongFileIsRefusedFromItsHeaderBeforeItIsDecoded)
{
    // 121 minutes of 8-bit mono at 16 kHz: 116 MB, under the size limit, none of it on disk. The
    // header states the length, so the refusal comes before a sample is read.
    auto const path = m_files / "Lecture.wav";
    std::uint32_t const data_bytes = 121U * 60U * 16'000U;
    // The header announces data_bytes of samples but none are written here. The truncate below
    // stretches the file to match, so that the stated length and the data the file holds agree.
    auto const header = fixtures::wav_file_bytes({ .bits = 8 }, "", data_bytes);
    fixtures::write_bytes(path, header);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + data_bytes)), 0);

    auto const result = transcribe_imported_audio(m_app.app(), m_app.history(), path.string(), {});
    std::string const too_long = "Imported audio is too long (121.0 minutes). The current limit is 120 minutes.";
    EXPECT_EQ(fixtures::error_of(result), too_long);
    // The refusal arrives as an ordinary error from the decoder, so it carries no "Audio decode
    // task failed: " prefix; run_blocking_step adds that only to exceptions.
    EXPECT_EQ(m_app.progress_texts(), (std::vector<std::string> { "Preparing imported audio: Lecture.wav", "Error: " + too_long }));
    EXPECT_FALSE(is_import_running());
}

TEST_F(Import, PrivateOrBlankTranscriptsAreNotStoredAndWithoutAutoCopyNothingIsCopied)
{
    auto result = transcribe_imported_audio(m_app.app(), m_app.history(), noise_file("a.wav", 1).string(),
        { .auto_copy = false, .history_mode = ImportHistoryMode::Private });
    // The transcript itself is still returned; private mode only keeps it out of the history.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "ab");
    EXPECT_FALSE(result->copied_to_clipboard);
    EXPECT_FALSE(result->saved_to_history);

    // A blank text with auto-copy on leaves what the user had copied alone, and says it copied nothing.
    auto silent = transcribe_imported_audio(m_app.app(), m_app.history(), noise_file("quiet.wav", 0).string(), { .auto_copy = true });
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ(silent->text, "");
    EXPECT_FALSE(silent->copied_to_clipboard);
    EXPECT_FALSE(silent->saved_to_history);

    EXPECT_TRUE(m_app.clipboard().writes().empty());
    EXPECT_TRUE(m_app.history().list_history(std::nullopt).value().empty());
    for (auto const& name : event_names())
        EXPECT_NE(name, "history-updated");
}

TEST_F(Import, AnInsertThatFailsIsReportedWithItsReasonAndAPrivateImportHasNone)
{
    // Held until the test ends, so the store's insert fails in both rounds that would reach it.
    // Only the Save round does: a private import never touches the store and therefore has no
    // error to report.
    fixtures::ExclusiveDatabaseLock other_program(m_app.history_path());
    struct Case {
        ImportHistoryMode mode;
        char const* json;
    };
    Case const cases[] = {
        { ImportHistoryMode::Save,
            R"({"text":"ab","copiedToClipboard":false,"savedToHistory":false,"sourceName":"a.wav","durationMs":2200,"historySaveError":"Failed to insert: database is locked"})" },
        { ImportHistoryMode::Private,
            R"({"text":"ab","copiedToClipboard":false,"savedToHistory":false,"sourceName":"a.wav","durationMs":2200,"historySaveError":null})" },
    };
    for (auto const& c : cases) {
        auto result = transcribe_imported_audio(m_app.app(), m_app.history(), noise_file("a.wav", 1).string(), { .history_mode = c.mode });
        // A failed insert does not fail the import. The user still gets the text, with the reason
        // in historySaveError.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(to_json(*result).dump(), c.json);
        // This text was already sent when the insert failed, so it is the last progress text in
        // both modes.
        EXPECT_EQ(m_app.progress_texts().back(), "Imported transcription complete!");
    }
    for (auto const& name : event_names())
        EXPECT_NE(name, "history-updated");
    EXPECT_FALSE(is_import_running());
}

TEST_F(Import, AnImportStopsARunningMicCheckAndSaysSo)
{
    // The fake host needs an input device before the check can open a stream on it.
    m_app.microphone().set_devices(platform::FakeAudioHost::Device { "mic", platform::InputConfig { 1, 48000, platform::SampleFormat::I16 } });
    ASSERT_TRUE(start_mic_check(m_app.app()));
    // run_import stops the check before it takes the import slot or looks at the path, so an
    // import that is refused at one of those later steps has ended the check too.
    ASSERT_TRUE(transcribe_imported_audio(m_app.app(), m_app.history(), noise_file("a.wav", 1).string(), {}));
    EXPECT_FALSE(is_mic_check_running());
    EXPECT_EQ(m_app.microphone().streams_alive(), 0u);
    auto const lines = m_app.events().lines();
    // Exactly one event, with the import as its reason: the interface must neither miss the stop
    // nor hear of it twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), R"(mic-check-stopped {"reason":"import"})"), 1);
}

TEST_F(Import, FailuresAreAnnouncedAndLeaveTheSlotEmpty)
{
    auto empty = m_files / "empty.wav";
    // A WAV file with no samples: it has a supported name and a small size, so only its lack of
    // audio can refuse it.
    fixtures::write_wav_file(empty, {}, 16000, 1);
    EXPECT_EQ(fixtures::error_of(transcribe_imported_audio(m_app.app(), m_app.history(), empty.string(), {})), "Audio file is empty");
    EXPECT_EQ(m_app.progress_texts(), (std::vector<std::string> { "Preparing imported audio: empty.wav", "Error: Audio file is empty" }));
    EXPECT_FALSE(is_import_running());

    m_app.events().clear();
    auto copying = transcribe_imported_audio(m_app.app(), m_app.history(), noise_file("c.wav", 1).string(), { .auto_copy = true });
    EXPECT_TRUE(copying);
    m_app.clipboard().fail_with("No display");
    // Copying comes before storing, and a failed copy ends the import, so this transcript never
    // reaches the history.
    EXPECT_EQ(fixtures::error_of(transcribe_imported_audio(m_app.app(), m_app.history(), noise_file("d.wav", 1).string(), { .auto_copy = true })),
        "Failed to copy imported transcription: No display");
    EXPECT_EQ(m_app.history().list_history(std::nullopt).value().size(), 1u);   // Only the import whose copy worked.
}

TEST_F(Import, ASecondImportOrOneDuringARecordingIsRefused)
{
    auto path = noise_file("x.wav", 1);
    {
        // The returned job owns the slot until the end of this block, standing in for an import
        // that is still running.
        auto running = begin_import();
        ASSERT_TRUE(running);
        // The slot is taken only after the first progress event, so this refusal is announced,
        // while the one during a recording below is not.
        EXPECT_EQ(fixtures::error_of(transcribe_imported_audio(m_app.app(), m_app.history(), path.string(), {})),
            "Another imported transcription is already running");
        EXPECT_EQ(m_app.progress_texts(),
            (std::vector<std::string> { "Preparing imported audio: x.wav", "Error: Another imported transcription is already running" }));
        EXPECT_TRUE(is_import_running());   // The running import keeps its slot.
    }
    // Cleared so that the emptiness check below sees only what the second refusal sends.
    m_app.events().clear();
    {
        auto reservation = reserve_recording_slot();
        ASSERT_TRUE(reservation);
        // The check at the top of transcribe_imported_audio answers here, before any event.
        // run_import repeats it with a different text for a recording that starts in between.
        EXPECT_EQ(fixtures::error_of(transcribe_imported_audio(m_app.app(), m_app.history(), path.string(), {})),
            "Stop recording before importing an audio file");
        EXPECT_TRUE(m_app.events().events().empty());
    }
}

TEST_F(Import, ACancelWhileItRunsEndsItWithTheCancellationText)
{
    EXPECT_FALSE(cancel_imported_audio_transcription(m_app.app()));
    EXPECT_TRUE(m_app.events().events().empty());

    // Five minutes of audio: twenty chunks, so the cancel lands while decoding or between chunks.
    auto path = m_files / "long.wav";
    // 60 bursts of 3 s and 61 gaps of 2 s make 302 s.
    fixtures::write_wav_file(path, fixtures::noise_bursts(16000, 1, 60, 3.0, 2.0), 16000, 1);
    // launch::async is needed: a deferred task would start only at get(), after the cancel had
    // found nothing to stop. The lambda refers to locals, which is sound because the future is
    // declared after path and its destructor waits for the task, even when an assertion leaves the
    // test early.
    auto import = std::async(std::launch::async, [&] { return transcribe_imported_audio(m_app.app(), m_app.history(), path.string(), { .auto_copy = true }); });
    // A cancel does nothing until the import holds its slot, so wait for that, for at least two
    // seconds before giving up.
    for (int i = 0; i < 2000 && !is_import_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(cancel_imported_audio_transcription(m_app.app()));
    EXPECT_EQ(fixtures::error_of(import.get()), "Imported transcription cancelled.");
    auto texts = m_app.progress_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Cancelling imported audio...");
    // A cancellation is told apart by its error kind and announced without the "Error: " prefix.
    EXPECT_EQ(texts[2], "Imported transcription cancelled.");
    // Auto-copy was on, so an empty clipboard shows that the cancel took effect before the copying
    // step.
    EXPECT_TRUE(m_app.clipboard().writes().empty());
    EXPECT_TRUE(m_app.history().list_history(std::nullopt).value().empty());
    EXPECT_FALSE(is_import_running());
    EXPECT_FALSE(cancel_imported_audio_transcription(m_app.app()));   // After the end: nothing to cancel.
}

} // namespace
