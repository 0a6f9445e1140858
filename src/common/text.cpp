// common/text.cpp: UTF-8, trimming, error texts and the number forms of log lines.
#include "common/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace quill {

Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char const lead = byte(at);
    if (lead < 0x80)
        return { 1, true, lead };

    // The well-formed sequences of the Unicode standard (table 3-7): the lead byte decides the
    // length and the range of the second byte; later bytes are always 80..BF.
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0)
            second_min = 0xA0;   // Shorter forms would be overlong.
        else if (lead == 0xED)
            second_max = 0x9F;   // Surrogates are not characters.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0)
            second_min = 0x90;
        else if (lead == 0xF4)
            second_max = 0x8F;   // Nothing above U+10FFFF.
    } else {
        return {};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return { i, false, 0 };
        unsigned char const next = byte(at + i);
        unsigned char const low = i == 1 ? second_min : 0x80;
        unsigned char const high = i == 1 ? second_max : 0xBF;
        if (next < low || next > high)
            return { i, false, 0 };
        code = (code << 6) | (next & 0x3F);
    }
    return { length, true, code };
}

namespace {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// The length of the white-space character that ends text, or 0 when it ends otherwise.
std::size_t trailing_space_length(std::string_view text)
{
    // A character is at most four bytes long; find where the last one starts.
    std::size_t start = text.size();
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        start = text.size() - back;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            break;
    }
    if (start == text.size())
        return 0;
    auto const decoded = decode_utf8_at(text, start);
    if (!decoded.valid || start + decoded.length != text.size() || !is_white_space(decoded.code))
        return 0;
    return decoded.length;
}

constexpr std::array<std::uint64_t, 10> POWERS_OF_TEN { 1, 10, 100, 1'000, 10'000, 100'000, 1'000'000,
    10'000'000, 100'000'000, 1'000'000'000 };

// whole.fraction, where fraction has `fraction_digits` digits, with `decimals` decimals.
std::string fixed_decimal(std::uint64_t whole, std::uint64_t fraction, int fraction_digits, int decimals)
{
    if (decimals >= fraction_digits) {
        std::string text = fmt::format("{}", whole);
        if (decimals == 0)
            return text;
        text += '.';
        if (fraction_digits > 0)
            text += fmt::format("{:0{}}", fraction, fraction_digits);
        text.append(static_cast<std::size_t>(decimals - fraction_digits), '0');
        return text;
    }
    std::uint64_t const dropped = POWERS_OF_TEN[static_cast<std::size_t>(fraction_digits - decimals)];
    std::uint64_t kept = fraction / dropped;
    if ((fraction % dropped) * 2 >= dropped) {   // Half up.
        ++kept;
        if (kept == POWERS_OF_TEN[static_cast<std::size_t>(decimals)]) {
            kept = 0;
            ++whole;
        }
    }
    if (decimals == 0)
        return fmt::format("{}", whole);
    return fmt::format("{}.{:0{}}", whole, kept, decimals);
}

// Splits a span into its unit: the whole part, the fraction in the unit's smaller steps, and the
// number of fraction digits.
struct UnitParts {
    std::uint64_t whole;
    std::uint64_t fraction;
    int fraction_digits;
    char const* unit;
};

UnitParts unit_parts(std::uint64_t nanos)
{
    if (nanos >= 1'000'000'000)
        return { nanos / 1'000'000'000, nanos % 1'000'000'000, 9, "s" };
    if (nanos >= 1'000'000)
        return { nanos / 1'000'000, nanos % 1'000'000, 6, "ms" };
    if (nanos >= 1'000)
        return { nanos / 1'000, nanos % 1'000, 3, "\u00B5s" };
    return { nanos, 0, 0, "ns" };
}

std::uint64_t magnitude(std::chrono::nanoseconds span)
{
    auto const count = span.count();
    // Negating through unsigned arithmetic keeps the most negative count defined.
    return count < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
}

// Rewrites the shortest scientific form ("d.ddde±x") of a value as a plain decimal.
std::string expand_scientific(std::string_view scientific)
{
    std::string sign;
    if (scientific.front() == '-') {
        sign = "-";
        scientific.remove_prefix(1);
    }
    auto const e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
        if (c != '.')
            digits += c;
    int exponent = 0;
    auto exponent_text = scientific.substr(e + 1);
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The decimal point sits after the first digit, moved by the exponent.
    int const point = 1 + exponent;
    std::string text;
    if (point <= 0) {
        text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        text = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        text = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + text;
}

template <typename Float>
std::string shortest(Float value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buffer {};
    auto const result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    return expand_scientific(std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        auto const decoded = decode_utf8_at(bytes, at);
        if (!decoded.valid)
            return false;
        at += decoded.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        auto const decoded = decode_utf8_at(bytes, at);
        if (decoded.valid)
            text.append(bytes.substr(at, decoded.length));
        else
            text += "\uFFFD";
        at += decoded.length;
    }
    return text;
}

std::string_view trim_unicode(std::string_view text)
{
    while (!text.empty()) {
        auto const decoded = decode_utf8_at(text, 0);
        if (!decoded.valid || !is_white_space(decoded.code))
            break;
        text.remove_prefix(decoded.length);
    }
    while (auto const length = trailing_space_length(text))
        text.remove_suffix(length);
    return text;
}

std::string os_error_text(int errno_value)
{
    // std::system_category() gives strerror's text without its thread-safety trouble.
    return fmt::format("{} (os error {})", std::system_category().message(errno_value), errno_value);
}

std::string format_duration(std::chrono::nanoseconds span, int decimals)
{
    auto const parts = unit_parts(magnitude(span));
    std::string const sign = span.count() < 0 ? "-" : "";
    return sign + fixed_decimal(parts.whole, parts.fraction, parts.fraction_digits, decimals < 0 ? 0 : decimals) + parts.unit;
}

std::string format_duration(std::chrono::nanoseconds span)
{
    auto parts = unit_parts(magnitude(span));
    int digits = parts.fraction == 0 ? 0 : parts.fraction_digits;
    while (digits > 0 && parts.fraction % 10 == 0) {
        parts.fraction /= 10;
        --digits;
    }
    std::string const sign = span.count() < 0 ? "-" : "";
    return sign + fixed_decimal(parts.whole, parts.fraction, digits, digits) + parts.unit;
}

std::string format_shortest(double value) { return shortest(value); }

std::string format_shortest(float value) { return shortest(value); }

} // namespace quill
