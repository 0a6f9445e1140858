// The shared recognizer: created once from the files discovery finds, never cached as a failure,
// and one lock in front of every decode.
#include "transcription/recognizer.h"

#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/speech_signals.h"
#include "fixtures/test_support.h"
#include "speech_guard/speech_library.h"
#include "transcription/models/model_places.h"

namespace {

using namespace quill;
using namespace quill::transcription;

// The first test takes the process-wide recognizer through a fixed order of situations: no model,
// a library that refuses, six threads at once, and model files deleted afterwards. The failures
// must come before the first success, because a created recognizer stays for the rest of the
// process. The second test poisons a lock of its own, so the shared one is not touched. This
// function takes the place of the library's create call, and its null result forces the refusal.
quill::sherpa::OfflineRecognizer const* refusing_create(quill::sherpa::OfflineRecognizerConfig const*) { return nullptr; }

TEST(SharedRecognizer, FailuresAreNotKeptAndConcurrentFirstUsesShareOneCreation)
{
    fixtures::TempDir home;
    fixtures::TempDir program;
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, std::nullopt);
    models::ScopedModelPlaces places({ .folders = fixtures::folders_with_home(home.path()),
        .executable_dir = [&] { return Result<std::filesystem::path>(program.path()); } });
    fixtures::LogCapture log;

    // The warm-up decides on each failure's kind, which must come through from where it is made.
    auto const missing = shared_recognizer();
    EXPECT_EQ(fixtures::error_of(missing), "MODELS_NEED_DOWNLOAD");
    EXPECT_EQ(fixtures::error_kind_of(missing), quill::ErrorKind::ModelsNeedDownload);
    EXPECT_FALSE(is_recognizer_created());

    // With the model in place discovery succeeds, so the next failure can only come from the
    // create call.
    fixtures::copy_test_model(program / "models" / models::MODEL_DIR_NAME);
    {
        // A copy of the function table: one entry is replaced and the rest stay real. The swap
        // ends with this block, so the threads below reach the real create call.
        auto table = **speech::sherpa_api();
        table.create_offline_recognizer = refusing_create;
        speech::ScopedSherpaApi swap(table);
        auto const refused = shared_recognizer();
        EXPECT_EQ(fixtures::error_of(refused), "Failed to create Sherpa recognizer: SherpaOnnxCreateOfflineRecognizer failed");
        EXPECT_EQ(fixtures::error_kind_of(refused), quill::ErrorKind::ModelRefused);
        EXPECT_FALSE(is_recognizer_created());
    }

    constexpr int threads = 6;
    std::barrier start(threads);
    // Sized before the threads start, so each one writes its own element without a lock; the joins
    // come before the first read.
    std::vector<SharedRecognizer> got(threads);
    std::vector<std::thread> users;
    for (int i = 0; i < threads; ++i) {
        users.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = shared_recognizer().value_or(nullptr);
        });
    }
    for (auto& user : users)
        user.join();
    // A failed call is stored as null, and six nulls would pass the comparison with got[0] below,
    // so null is ruled out first.
    ASSERT_NE(got[0], nullptr);
    for (auto const& recognizer : got)
        EXPECT_EQ(recognizer, got[0]);
    EXPECT_TRUE(is_recognizer_created());

    auto const text = log.text();
    auto const model_dir = (program / "models" / models::MODEL_DIR_NAME).string();
    EXPECT_NE(text.find("Using Sherpa model directory: " + model_dir), std::string::npos) << text;
    // Two creations ran the library: the refused one and the one all threads share.
    auto count = [&](std::string const& line) {
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    // The attempt without a model adds no line here, because building the configuration fails
    // before this message is logged.
    EXPECT_EQ(count("Initializing Sherpa recognizer..."), 2U);
    EXPECT_EQ(count("Sherpa recognizer initialized successfully"), 1U);

    // Once created, it stays, even when the model files go.
    std::filesystem::remove_all(program / "models");
    EXPECT_EQ(shared_recognizer().value_or(nullptr), got[0]);

    auto guard = lock_recognizer(*got[0]);
    ASSERT_TRUE(guard) << guard.error();
    auto const bursts = fixtures::speech_like_bursts(6, { { 1, 2 }, { 3.5, 4.5 } });
    EXPECT_EQ((*guard)->decode(bursts).value_or("(failed)"), "abab");
}

TEST(RecognizerLock, AHolderThatThrowsPoisonsEveryLaterDecode)
{
    RecognizerLock lock;
    try {
        auto guard = lock_recognizer(lock);
        ASSERT_TRUE(guard);
        // The guard lives inside the try block, so it is destroyed while the exception unwinds,
        // which is what poisons the lock.
        throw std::runtime_error("a decoding caller failed half way");
    } catch (std::runtime_error const&) {
    }
    // Asked twice to show that a refused attempt does not clear the poison.
    EXPECT_EQ(fixtures::error_of(lock_recognizer(lock)), "Sherpa recognizer lock poisoned");
    EXPECT_EQ(fixtures::error_of(lock_recognizer(lock)), "Sherpa recognizer lock poisoned");
}

} // namespace
