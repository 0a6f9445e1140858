// transcription/transcript_text.h: joining transcript pieces into one text.
#pragma once

#include <string>
#include <string_view>

namespace quill::transcription {

// Appends text, trimmed of Unicode white space at both ends, to aggregate; a blank text adds
// nothing. One space goes between them unless aggregate is empty or already ends in white space.
void append_with_space(std::string& aggregate, std::string_view text);

// True when text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

} // namespace quill::transcription
