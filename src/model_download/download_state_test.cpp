// The download stages as the page receives them, and the progress arithmetic.
#include "model_download/download_state.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures/event_recorder.h"

namespace {

using namespace quill::model_download;
using std::chrono::nanoseconds;

// Pins the exact JSON text of the download stages, the event lines produced by emitting them, and
// the rounding and limits of the progress arithmetic. The JSON and percentage tests run tables of
// cases, while the others check a few calls directly. Each test builds its own data, so their
// order does not matter.
TEST(DownloadState, EachVariantHasItsCompactJsonForm)
{
    struct Case {
        DownloadState state;
        char const* json;
    };
    // The percentage and speed are literals, not computed here. The largest 64-bit speed shows
    // that the number reaches the text with every digit, which a detour through double would lose.
    Case const cases[] = {
        { state::FetchingManifest {}, R"({"type":"FetchingManifest"})" },
        { state::CheckingLocal {}, R"({"type":"CheckingLocal"})" },
        { state::Downloading { { "Parakeet", "p.tar.bz2", 29, 100, 28, 18446744073709551615ULL } },
            R"({"type":"Downloading","data":{"model_name":"Parakeet","file_name":"p.tar.bz2","bytes_downloaded":29,)"
            R"("total_bytes":100,"percentage":28,"speed_bps":18446744073709551615}})" },
        { state::Verifying { "silero_vad.onnx" }, R"({"type":"Verifying","data":{"file_name":"silero_vad.onnx"}})" },
        { state::Extracting { "p.tar.bz2" }, R"({"type":"Extracting","data":{"file_name":"p.tar.bz2"}})" },
        { state::Complete {}, R"({"type":"Complete"})" },
        { state::Error { "Download failed: HTTP 404 Not Found" }, R"({"type":"Error","data":"Download failed: HTTP 404 Not Found"})" },
    };
    // Comparing dumped text rather than parsed values makes key order and the lack of spaces part
    // of what is checked.
    for (auto const& c : cases)
        EXPECT_EQ(to_json(c.state).dump(), c.json);
}

TEST(DownloadState, IsSentAsModelDownloadStateAndAFailedSendChangesNothing)
{
    // The recorder is given a failure result, yet both events must still be listed.
    quill::fixtures::EventRecorder window({}, quill::fail("the window is gone"));
    emit_download_state(window.app(), state::CheckingLocal {});
    emit_download_state(window.app(), state::Complete {});
    EXPECT_EQ(window.lines(), (std::vector<std::string> { R"(model-download-state {"type":"CheckingLocal"})",
                                  R"(model-download-state {"type":"Complete"})" }));
}

TEST(ProgressPercentage, DividesFirstThenCutsTowardZero)
{
    struct Case {
        std::uint64_t bytes, total;
        int percentage;
    };
    // The two extreme rows rely on the largest value rounding to 2^64 as a double: divided by
    // itself it is exactly 1, giving 100, while 1 over it is a tiny fraction that is cut to 0.
    Case const cases[] = {
        { 0, 100, 0 },
        { 29, 100, 28 },   // 29 / 100 * 100 is 28.999999999999996 in double precision.
        { 57, 100, 56 },
        { 58, 100, 57 },
        { 50, 100, 50 },
        { 100, 100, 100 },
        { 250, 100, 100 },   // A body longer than announced stays at 100.
        { 0, 0, 100 },
        { 7, 0, 100 },
        { std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 100 },
        { 1, std::numeric_limits<std::uint64_t>::max(), 0 },
    };
    for (auto const& c : cases) {
        // Names the failing row, since all rows share one assertion.
        SCOPED_TRACE(testing::Message() << c.bytes << " of " << c.total);
        EXPECT_EQ(progress_percentage(c.bytes, c.total), c.percentage);
    }
}

TEST(AverageSpeed, IsBytesPerSecondSinceTheStartHeldToRange)
{
    EXPECT_EQ(average_speed(1000, nanoseconds(0)), 0U);
    EXPECT_EQ(average_speed(1000, std::chrono::seconds(2)), 500U);
    // The half second must count: 1000 / 1.5 is 666.67, cut to 666, whereas whole seconds alone
    // would give 1000.
    EXPECT_EQ(average_speed(1000, std::chrono::milliseconds(1500)), 666U);
    EXPECT_EQ(average_speed(3, nanoseconds(2'000'000'000)), 1U);
    // About 1.8e19 bytes in a billionth of a second is far beyond 64 bits, so the result is held
    // at the maximum.
    EXPECT_EQ(average_speed(std::numeric_limits<std::uint64_t>::max(), nanoseconds(1)), std::numeric_limits<std::uint64_t>::max());
}

} // namespace
