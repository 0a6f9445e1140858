// Joining transcript pieces: trimming, the one space between pieces, and white space at the end.
#include "transcription/transcript_text.h"

#include <gtest/gtest.h>

namespace {

using quill::transcription::append_with_space;

TEST(AppendWithSpace, TrimsPiecesAndPutsOneSpaceBetween)
{
    struct Case {
        char const* aggregate;
        std::vector<char const*> pieces;
        char const* expected;
    };
    Case const cases[] = {
        { "", { "Hello.", "  ", "world" }, "Hello. world" },
        { "", { "  hi \n" }, "hi" },
        { "line\n", { "next" }, "line\nnext" },
        { "tab\t", { "x" }, "tab\tx" },
        { "nbsp\xC2\xA0", { "x" }, "nbsp\xC2\xA0x" },          // U+00A0 is white space
        { "caf\xC3\xA9", { "\xE2\x80\x83" "x" }, "caf\xC3\xA9 x" },   // é is not; U+2003 is trimmed
        { "a", { "", "\xE3\x80\x80" }, "a" },                   // U+3000 alone is blank
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string aggregate = c.aggregate;
        for (auto const* piece : c.pieces)
            append_with_space(aggregate, piece);
        EXPECT_EQ(aggregate, c.expected);
    }
}

} // namespace
