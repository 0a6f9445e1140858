// common/text.h: small text helpers shared by every folder.
//
// UTF-8 checking and repair, Unicode white-space trimming, operating-system error texts, and the
// number and duration forms that log lines print.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quill {

// One step of UTF-8 decoding at byte `at` (below bytes.size()): either a whole well-formed
// character (no overlong forms, no surrogates, nothing above U+10FFFF), or the maximal ill-formed
// subpart that starts there (always at least one byte, so callers make progress).
struct Utf8Step {
    std::size_t length { 1 };
    bool valid { false };
    char32_t code { 0 };
};
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at);

// True when bytes is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 comes back unchanged; every maximal ill-formed subpart becomes one U+FFFD, the
// usual "substitution of maximal subparts" practice.
std::string lossy_utf8(std::string_view bytes);

// Drops characters with the Unicode White_Space property from both ends. U+FEFF and U+200B are not
// white space and stay. Bytes that are not UTF-8 are never trimmed.
std::string_view trim_unicode(std::string_view text);

// The system's message for an errno value followed by " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errno_value);

// A time span in the largest of the units s, ms, µs and ns in which it is at least 1 (ns below
// 1 µs), with exactly `decimals` decimals: 1.5 s -> "1.5s", 3 µs -> "3.0µs", 0 -> "0.0ns".
// Rounds half up; a carry does not change the unit (999.96 ms with one decimal is "1000.0ms").
std::string format_duration(std::chrono::nanoseconds span, int decimals);

// The same without a precision: as many decimals as the value needs, none when it is whole
// ("1.5s", "3µs", "0ns").
std::string format_duration(std::chrono::nanoseconds span);

// The shortest decimal text that reads back as the same value, never with an exponent:
// "0.5", "1", "0.0001", "100000000000000000000"; "NaN", "inf" and "-inf" for the special values.
std::string format_shortest(double value);
std::string format_shortest(float value);

} // namespace quill
