// transcription/tuning.cpp: the number grammar of the tuning variables.
#include "transcription/tuning.h"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"

namespace quill::transcription {

namespace {

// Turns environment text into a TuningConfig and writes that configuration to the log. Each
// variable passes through env_text, which treats unset and non-UTF-8 text alike, and then through
// parse_f32 or parse_i32, which accept the whole text or nothing. When either step fails, only
// that variable falls back to its default. Digits and letter case are compared as ASCII ranges, so
// the locale has no say in what is accepted.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// True when text (after an optional sign) is a decimal number in the accepted form.
bool is_decimal_number(std::string_view text)
{
    std::size_t i = 0;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." has none
    // and fails.
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return false;
    }
    // Anything left over refuses the text: "0x10" and "1_0" both stop at index 1.
    return i == text.size();
}

// The "C" numeric locale, so that a desktop locale with a decimal comma never changes the grammar.
locale_t c_numeric_locale()
{
    // Created once, on first use, and kept for the life of the process, so no caller may free it.
    static locale_t const locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return locale;
}

// Fixed-point form of a log field; NaN is written as "NaN".
std::string fixed(float value, int decimals)
{
    if (std::isnan(value))
        return "NaN";
    return fmt::format("{:.{}f}", value, decimals);
}

std::optional<std::string> env_text(env::Variable const& variable)
{
    char const* value = env::get(variable);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<float> parse_f32(std::string_view text)
{
    bool negative = false;
    // Only one sign is removed, so "--1" leaves "-1" in body, which the number check refuses.
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    auto const word = ascii_lower(body);
    float const sign = negative ? -1.0F : 1.0F;
    if (word == "inf" || word == "infinity")
        return sign * std::numeric_limits<float>::infinity();
    // The sign of a NaN is set with copysign, since multiplying by -1 is not a dependable way to
    // set it.
    if (word == "nan")
        return std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
    // This check must come before strtof_l, which by itself would also take leading white space,
    // hexadecimal and "nan(1)", and would stop quietly at trailing text.
    if (!is_decimal_number(body))
        return std::nullopt;
    // strtof rounds correctly and gives infinity on overflow and zero on underflow.
    std::string const digits(body);
    // Needs the std::string copy because a string_view need not end in a null byte. No end pointer
    // is asked for, as the grammar check has already covered the whole text.
    float const magnitude = strtof_l(digits.c_str(), nullptr, c_numeric_locale());
    return negative ? -magnitude : magnitude;
}

std::optional<std::int32_t> parse_i32(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    // Also refuses a second sign: "+-1" arrives here as "-1", and '-' is not a digit.
    for (char c : digits) {
        if (!is_digit(c))
            return std::nullopt;
    }
    // from_chars takes a minus but no plus, so the text is rebuilt with at most a minus. Parsing
    // sign and digits together lets "-2147483648" through, although 2147483648 alone is out of
    // range.
    std::string const number = (negative ? "-" : "") + std::string(digits);
    std::int32_t value = 0;
    auto const [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

float read_env_f32(env::Variable const& variable, float fallback)
{
    auto const text = env_text(variable);
    if (!text)
        return fallback;
    return parse_f32(*text).value_or(fallback);
}

std::int32_t available_parallelism()
{
    long count = 0;
    // Room for 8 × CPU_SETSIZE processors, because sched_getaffinity fails when the mask is
    // smaller than the kernel's own.
    if (cpu_set_t* set = CPU_ALLOC(CPU_SETSIZE * 8)) {
        std::size_t const size = CPU_ALLOC_SIZE(CPU_SETSIZE * 8);
        if (sched_getaffinity(0, size, set) == 0)
            count = CPU_COUNT_S(size, set);
        CPU_FREE(set);
    }
    // Reached when the mask could not be allocated or read. This counts the processors online,
    // whatever the affinity, and a result of -1 ends in the floor of 1 below.
    if (count <= 0)
        count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0)
        return 1;
    return count > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                             : static_cast<std::int32_t>(count);
}

TuningConfig TuningConfig::from_env()
{
    TuningConfig defaults;
    TuningConfig tuning;
    tuning.max_chunk_secs = read_env_f32(env::GLIMMER_MAX_CHUNK_SECS, defaults.max_chunk_secs);
    tuning.min_silence_secs = read_env_f32(env::GLIMMER_MIN_SILENCE_SECS, defaults.min_silence_secs);
    tuning.min_speech_secs = read_env_f32(env::GLIMMER_MIN_SPEECH_SECS, defaults.min_speech_secs);
    tuning.vad_threshold = read_env_f32(env::GLIMMER_VAD_THRESHOLD, defaults.vad_threshold);
    tuning.vad_buffer_secs = read_env_f32(env::GLIMMER_VAD_BUFFER_SECS, defaults.vad_buffer_secs);
    // Set first, so a thread count that is unset or does not parse, such as "4.0", leaves the
    // processor count. One that parses replaces it, even 0 or -2.
    tuning.num_threads = available_parallelism();
    if (auto const text = env_text(env::GLIMMER_NUM_THREADS)) {
        if (auto const threads = parse_i32(*text))
            tuning.num_threads = *threads;
    }
    return tuning;
}

void log_tuning_config(TuningConfig const& tuning)
{
    // Silence and speech get two decimals because one would show the default 0.05 as 0.1. The
    // rounding affects the log text only.
    log::info(log::TRANSCRIPTION,
        "Transcription config: chunk {}s, silence {}s, speech {}s, vad_thresh {}, buffer {}s, threads {}",
        fixed(tuning.max_chunk_secs, 1), fixed(tuning.min_silence_secs, 2), fixed(tuning.min_speech_secs, 2),
        fixed(tuning.vad_threshold, 2), fixed(tuning.vad_buffer_secs, 1), tuning.num_threads);
}

} // namespace quill::transcription
