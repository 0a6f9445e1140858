// Tuning variables: their number grammar, their defaults and the configuration log line.
#include "transcription/tuning.h"

#include <sched.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace {

using namespace quill::transcription;
using quill::fixtures::ScopedEnv;

// Checks the number grammar against tables of accepted and refused texts, then reads whole
// configurations from scoped environment variables, once with the thread affinity narrowed to a
// single processor, and finally compares the log lines. This helper turns a parse result into text
// so that two NaN values count as equal, which a float comparison would deny. Six decimals are
// kept, so 1e-50 and 0 look the same.
std::string shown(std::optional<float> value)
{
    if (!value)
        return "none";
    if (std::isnan(*value))
        return "NaN";
    return std::to_string(*value);
}

TEST(TuningGrammar, FloatsAreWholeDecimalNumbersOrTheSpecialWords)
{
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* text;
        std::optional<float> value;
    };
    // "1e50" overflows to infinity and "1e-50" underflows to zero, and both count as parsed.
    // "0x10", "nan(1)" and " 1" are forms strtof would take but this grammar refuses.
    Case const cases[] = {
        { "0.35", 0.35F }, { ".5", 0.5F }, { "5.", 5.0F }, { "+1e3", 1000.0F }, { "-2.5E-1", -0.25F }, { "0", 0.0F },
        { "NaN", std::numeric_limits<float>::quiet_NaN() }, { "-inf", -inf }, { "Infinity", inf }, { "1e50", inf },
        { "1e-50", 0.0F },
        { "0,5", std::nullopt }, { "", std::nullopt }, { "+", std::nullopt }, { ".", std::nullopt },
        { " 1", std::nullopt }, { "1 ", std::nullopt }, { "1e", std::nullopt }, { "e5", std::nullopt },
        { "0x10", std::nullopt }, { "1_0", std::nullopt }, { "nan(1)", std::nullopt }, { "infin", std::nullopt },
        { "--1", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(parse_f32(c.text)), shown(c.value));
    }
}

TEST(TuningGrammar, ThreadCountsAreSignedDecimalsWithinThirtyTwoBits)
{
    struct Case {
        char const* text;
        std::optional<std::int32_t> value;
    };
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int. The
    // accepted and refused rows meet at 2147483647 and 2147483648.
    Case const cases[] = {
        { "+4", 4 }, { "-2", -2 }, { "0", 0 }, { "2147483647", 2147483647 }, { "-2147483648", -2147483647 - 1 },
        { " 4", std::nullopt }, { "4.0", std::nullopt }, { "99999999999", std::nullopt }, { "2147483648", std::nullopt },
        { "", std::nullopt }, { "-", std::nullopt }, { "+-1", std::nullopt }, { "4 ", std::nullopt },
        { "\xD9\xA3", std::nullopt },   // An Arabic-Indic digit is not an ASCII digit.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_i32(c.text), c.value);
    }
}

TEST(TuningFromEnv, ReadsEachVariableAndFallsBackPerVariable)
{
    // "-3" parses, so it is kept although negative; "0,5" does not, so the silence falls back to
    // 0.05 rather than to 0.
    ScopedEnv chunk("GLIMMER_MAX_CHUNK_SECS", "-3");
    ScopedEnv silence("GLIMMER_MIN_SILENCE_SECS", "0,5");
    ScopedEnv speech("GLIMMER_MIN_SPEECH_SECS", std::nullopt);
    ScopedEnv threshold("GLIMMER_VAD_THRESHOLD", "0.35");
    // The literal is split because a hex escape would otherwise take the 5 as one more digit.
    ScopedEnv buffer("GLIMMER_VAD_BUFFER_SECS", "\xFF" "5");   // Not UTF-8: counts as unset.
    ScopedEnv threads("GLIMMER_NUM_THREADS", "-2");
    auto const tuning = TuningConfig::from_env();
    EXPECT_EQ(tuning.max_chunk_secs, -3.0F);
    EXPECT_EQ(tuning.min_silence_secs, 0.05F);
    EXPECT_EQ(tuning.min_speech_secs, 0.1F);
    EXPECT_EQ(tuning.vad_threshold, 0.35F);
    EXPECT_EQ(tuning.vad_buffer_secs, 5.0F);
    EXPECT_EQ(tuning.num_threads, -2);
}

TEST(TuningFromEnv, DefaultThreadCountIsTheProcessorsThisProcessMayUse)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the first processor in the saved mask, since processor 0 may not be open to this
    // process.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Not a whole number, so the default applies: the expected 1 comes from the narrowed mask.
    ScopedEnv threads("GLIMMER_NUM_THREADS", "4.0");
    EXPECT_EQ(TuningConfig::from_env().num_threads, 1);
    // Restored before the last check, which needs the full mask. The EXPECT above does not leave
    // the test on failure, so this line is still reached.
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(TuningConfig::from_env().num_threads, CPU_COUNT(&saved));
}

TEST(TuningLog, DefaultsAndOddValuesAreWrittenInTheirFixedForms)
{
    quill::fixtures::LogCapture log;
    // A fixed thread count keeps the expected line independent of the machine.
    ScopedEnv threads("GLIMMER_NUM_THREADS", "3");
    log_tuning_config(TuningConfig::from_env());
    ScopedEnv threshold("GLIMMER_VAD_THRESHOLD", "nan");
    ScopedEnv chunk("GLIMMER_MAX_CHUNK_SECS", "-inf");
    log_tuning_config(TuningConfig::from_env());
    EXPECT_TRUE(log.has("quillotrane::transcription", "INFO",
        "Transcription config: chunk 15.0s, silence 0.05s, speech 0.10s, vad_thresh 0.50, buffer 5.0s, threads 3\n"))
        << log.text();
    // "-inf" and "nan" parse, so they are logged instead of the defaults; "-infs" is "-inf"
    // followed by the unit.
    EXPECT_TRUE(log.has("quillotrane::transcription", "INFO",
        "Transcription config: chunk -infs, silence 0.05s, speech 0.10s, vad_thresh NaN, buffer 5.0s, threads 3\n"))
        << log.text();
}

} // namespace
