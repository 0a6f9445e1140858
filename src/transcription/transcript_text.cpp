// transcription/transcript_text.cpp: joining transcript pieces.
#include "transcription/transcript_text.h"

#include "common/text.h"

namespace quill::transcription {

namespace {

// The last character of text: its final byte and the continuation bytes before it.
std::string_view last_character(std::string_view text)
{
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U)
        --start;
    return text.substr(start);
}

} // namespace

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

void append_with_space(std::string& aggregate, std::string_view text)
{
    auto const piece = trim_unicode(text);
    if (piece.empty())
        return;
    if (!aggregate.empty() && !is_blank(last_character(aggregate)))
        aggregate += ' ';
    aggregate += piece;
}

} // namespace quill::transcription
