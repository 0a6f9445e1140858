// Text helpers: UTF-8 repair, Unicode trimming, error texts, and the duration and float forms of log lines.
#include "common/text.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Utf8, ValidTextIsKeptAndEachMaximalIllFormedSubpartBecomesOneReplacement)
{
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    std::string const R = "\uFFFD";
    Case const cases[] = {
        { "h\u00E9llo \u20AC \U0001D11E", true, "h\u00E9llo \u20AC \U0001D11E" },
        { "", true, "" },
        // The standard's own example: F1 80 80 is one truncated subpart, E1 80 another, C2 a third.
        { "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", false, "a" + R + R + R + "b" + R + "c" + R + R + "d" },
        { "\xC0\xAF", false, R + R },                  // Overlong: C0 never starts a character.
        { "\xE0\x80\xAF", false, R + R + R },          // Overlong three-byte form: E0 needs A0..BF next.
        { "\xED\xA0\x80", false, R + R + R },          // A surrogate.
        { "\xF4\x90\x80\x80", false, R + R + R + R },  // Above U+10FFFF.
        { "x\xE2\x82", false, "x" + R },               // A truncated character at the end is one subpart.
        { "\xE2\x82x", false, R + "x" },
        { "\xFF\xFE", false, R + R },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(quill::is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(quill::lossy_utf8(c.bytes), c.lossy);
    }
}

TEST(TrimUnicode, TrimsWhiteSpacePropertyCharactersOnly)
{
    struct Case {
        std::string text;
        std::string trimmed;
    };
    Case const cases[] = {
        { " \t\n\v\f\r x y \r\n", "x y" },
        { "\u00A0\u3000ALT+K\u2029\u202F", "ALT+K" },
        { "\u0085\u1680\u2000\u200Ax\u205F\u2028", "x" },
        { "\uFEFFx\uFEFF", "\uFEFFx\uFEFF" },     // A byte-order mark is not white space.
        { "\u200Bx\u200B", "\u200Bx\u200B" },     // Nor is a zero-width space.
        { " \u00A0 ", "" },
        { "", "" },
        { "x\xA0", "x\xA0" },                     // A lone continuation byte is not U+00A0.
        { "\xFF x \xC2", "\xFF x \xC2" },         // Bytes that are not UTF-8 stop the trimming.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(quill::trim_unicode(c.text), c.trimmed);
    }
}

TEST(OsErrorText, IsTheSystemMessageAndTheCode)
{
    EXPECT_EQ(quill::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(quill::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(FormatDuration, PicksTheLargestUnitAndRoundsHalfUp)
{
    struct Case {
        std::chrono::nanoseconds span;
        int decimals;
        std::string text;
    };
    Case const cases[] = {
        { 1500ms, 1, "1.5s" },
        { 12340us, 2, "12.34ms" },
        { 3us, 1, "3.0\u00B5s" },
        { 800ns, 1, "800.0ns" },
        { 0ns, 1, "0.0ns" },
        { 999ns, 2, "999.00ns" },
        { 1000ns, 1, "1.0\u00B5s" },
        { 61s, 1, "61.0s" },
        { 1250us, 1, "1.3ms" },                 // Exactly half goes up.
        { 1249999ns, 1, "1.2ms" },
        { 999960us, 1, "1000.0ms" },            // The carry keeps the unit.
        { 1999950us, 1, "2.0s" },
        { 1500ms, 0, "2s" },
        { 1500ms, 12, "1.500000000000s" },      // Beyond nanoseconds only zeros follow.
        { 1234567ns, 9, "1.234567000ms" },
        { -1500ms, 1, "-1.5s" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quill::format_duration(c.span, c.decimals), c.text);
    }
}

TEST(FormatDuration, WithoutPrecisionShowsOnlyTheDigitsNeeded)
{
    EXPECT_EQ(quill::format_duration(1500ms), "1.5s");
    EXPECT_EQ(quill::format_duration(1s), "1s");
    EXPECT_EQ(quill::format_duration(1000000001ns), "1.000000001s");
    EXPECT_EQ(quill::format_duration(12340us), "12.34ms");
    EXPECT_EQ(quill::format_duration(3us), "3\u00B5s");
    EXPECT_EQ(quill::format_duration(0ns), "0ns");
}

TEST(FormatShortest, GivesTheShortestPlainDecimalThatReadsBack)
{
    struct Case {
        double value;
        std::string text;
    };
    Case const cases[] = {
        { 0.5, "0.5" },
        { 1.0, "1" },
        { 0.0001, "0.0001" },
        { 1e20, "100000000000000000000" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 1.5e-7, "0.00000015" },
        { -2.5, "-2.5" },
        { 123456.789, "123456.789" },
        { 0.0, "0" },
        { -0.0, "-0" },
        { std::numeric_limits<double>::quiet_NaN(), "NaN" },
        { std::numeric_limits<double>::infinity(), "inf" },
        { -std::numeric_limits<double>::infinity(), "-inf" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quill::format_shortest(c.value), c.text);
    }

    // The extremes have hundreds of digits; they must still read back exactly.
    for (double value : { 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308 }) {
        auto const text = quill::format_shortest(value);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

TEST(FormatShortest, FloatsUseTheirOwnShortestForm)
{
    EXPECT_EQ(quill::format_shortest(0.1f), "0.1");   // As a double this would be 0.10000000149011612.
    EXPECT_EQ(quill::format_shortest(16777216.0f), "16777216");
    EXPECT_EQ(quill::format_shortest(1e10f), "10000000000");
    EXPECT_EQ(quill::format_shortest(std::numeric_limits<float>::max()), "340282350000000000000000000000000000000");
    EXPECT_EQ(quill::format_shortest(0.01f), "0.01");
}
