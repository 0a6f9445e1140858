// common/strict_json.cpp: feeding text or a parsed value to the shape checker, and placing refusals.
//
// Text goes through nlohmann's SAX parser. Its events carry no position, so the parser reads the
// text through an iterator that records how far it got; at each event that is the end of the token
// just read, except after a number, whose end the lexer only sees by reading one character more.
#include "common/strict_json.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/shape_checker.h"

namespace quill::strict_json {

namespace {

using detail::Place;
using detail::ShapeChecker;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Hands the parser one character at a time and records the furthest point it has read.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    CountingIterator(char const* at, char const** furthest)
        : m_at(at)
        , m_furthest(furthest)
    {
    }

    reference operator*() const { return *m_at; }
    CountingIterator& operator++()
    {
        *m_furthest = ++m_at;
        return *this;
    }
    CountingIterator operator++(int)
    {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(CountingIterator const& other) const { return m_at == other.m_at; }

private:
    char const* m_at;
    char const** m_furthest;
};

class TextReader {
public:
    TextReader(std::string_view text, Type const& type)
        : m_text(text)
        , m_furthest(text.data())
        , m_checker(type)
    {
    }

    Result<Json> run()
    {
        // nlohmann skips a byte-order mark silently; a document that starts with one is refused.
        if (m_text.starts_with("\xEF\xBB\xBF"))
            return fail("expected value" + at(1));

        CountingIterator first(m_text.data(), &m_furthest);
        CountingIterator last(m_text.data() + m_text.size(), &m_furthest);
        if (!Json::sax_parse(first, last, this, nlohmann::json::input_format_t::json, /* strict = */ false))
            return fail(m_error);

        std::size_t next = m_root_end;
        while (next < m_text.size() && is_json_space(m_text[next]))
            ++next;
        if (next < m_text.size())
            return fail("trailing characters" + at(next + 1));
        return m_checker.take_result();
    }

    // The SAX interface.
    bool null() { return scalar(Json(nullptr), consumed()); }
    bool boolean(bool value) { return scalar(Json(value), consumed()); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value), number_end()); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value), number_end()); }
    bool number_float(Json::number_float_t value, Json::string_t const&) { return scalar(Json(value), number_end()); }
    bool string(Json::string_t& value) { return scalar(Json(std::move(value)), consumed()); }
    bool binary(Json::binary_t&) { return true; }   // JSON text has no binary values.

    bool start_object(std::size_t)
    {
        m_open.push_back('{');
        return checked(m_checker.start_object(), consumed());
    }
    bool key(Json::string_t& name) { return checked(m_checker.key(std::move(name)), consumed()); }
    bool end_object()
    {
        m_open.pop_back();
        return checked(m_checker.end_object(), consumed());
    }
    bool start_array(std::size_t)
    {
        m_open.push_back('[');
        return checked(m_checker.start_array(), consumed());
    }
    bool end_array()
    {
        m_open.pop_back();
        return checked(m_checker.end_array(), consumed());
    }

    bool parse_error(std::size_t position, std::string const&, Json::exception const& error)
    {
        // The lexer counts one character past the end when it meets the end of the text.
        bool const at_end = position > m_text.size();
        std::size_t const offset = at_end ? m_text.size() : position;
        m_error = syntax_error_text(error.what(), at_end) + at(offset);
        return false;
    }

private:
    std::size_t consumed() const { return static_cast<std::size_t>(m_furthest - m_text.data()); }

    // Where the token after the previous event starts: past white space and one separator.
    std::size_t token_start() const
    {
        std::size_t i = m_previous_end;
        while (i < m_text.size() && is_json_space(m_text[i]))
            ++i;
        if (i < m_text.size() && (m_text[i] == ',' || m_text[i] == ':')) {
            ++i;
            while (i < m_text.size() && is_json_space(m_text[i]))
                ++i;
        }
        return i;
    }

    // The end of the number just read, found with the number grammar from its start (the lexer
    // accepted it, so the grammar only has to find where it stops). A leading zero is the whole
    // integer part: the digits after "0" in "069" are not part of the number but text after it.
    std::size_t number_end() const
    {
        std::size_t i = token_start();
        auto digits = [&] {
            while (i < m_text.size() && is_digit(m_text[i]))
                ++i;
        };
        if (i < m_text.size() && m_text[i] == '-')
            ++i;
        if (i < m_text.size() && m_text[i] == '0')
            ++i;
        else
            digits();
        if (i < m_text.size() && m_text[i] == '.') {
            ++i;
            digits();
        }
        if (i < m_text.size() && (m_text[i] == 'e' || m_text[i] == 'E')) {
            ++i;
            if (i < m_text.size() && (m_text[i] == '+' || m_text[i] == '-'))
                ++i;
            digits();
        }
        return i;
    }

    bool scalar(Json value, std::size_t end) { return checked(m_checker.scalar(std::move(value)), end); }

    bool checked(bool accepted, std::size_t end)
    {
        if (!accepted) {
            auto const& refusal = m_checker.refusal();
            std::size_t const offset = refusal.place == Place::TokenStart ? token_start() + 1 : end;
            m_error = Error(refusal.message + at(offset), refusal.message.kind());
            return false;
        }
        m_previous_end = end;
        if (m_checker.complete())
            m_root_end = end;
        return true;
    }

    // " at line L column C" for the characters before offset.
    std::string at(std::size_t offset) const
    {
        std::size_t line = 1;
        std::size_t column = 0;
        for (std::size_t i = 0; i < offset && i < m_text.size(); ++i) {
            unsigned char const byte = static_cast<unsigned char>(m_text[i]);
            if (byte == '\n') {
                ++line;
                column = 0;
            } else if ((byte & 0xC0) != 0x80) {   // Continuation bytes belong to the character before.
                ++column;
            }
        }
        return fmt::format(" at line {} column {}", line, column);
    }

    // Our wording for nlohmann's syntax errors, told apart by the parts of its message.
    std::string syntax_error_text(std::string_view message, bool at_end) const
    {
        auto has = [&](std::string_view part) { return message.find(part) != std::string_view::npos; };
        char const open = m_open.empty() ? '\0' : m_open.back();
        if (has("number overflow"))
            return "number out of range";
        if (at_end) {
            if (has("invalid string"))
                return "EOF while parsing a string";
            if (open == '{')
                return "EOF while parsing an object";
            if (open == '[')
                return "EOF while parsing a list";
            return "EOF while parsing a value";
        }
        if (has("invalid string: control character"))
            return "control character (\\u0000-\\u001F) found while parsing a string";
        if (has("invalid string: ill-formed UTF-8") || has("invalid string: surrogate"))
            return "invalid unicode code point";
        if (has("invalid string"))
            return "invalid escape";
        if (has("invalid number"))
            return "invalid number";
        if (has("while parsing object key"))
            return has("unexpected '}'") ? "trailing comma" : "key must be a string";
        if (has("while parsing object separator"))
            return "expected `:`";
        if (has("while parsing object"))
            return "expected `,` or `}`";
        if (has("while parsing array"))
            return "expected `,` or `]`";
        if (open == '[' && has("unexpected ']'"))
            return "trailing comma";
        return "expected value";
    }

    std::string_view m_text;
    char const* m_furthest;
    ShapeChecker m_checker;
    std::string m_open;                // The open brackets, innermost last.
    std::size_t m_previous_end { 0 };  // The end of the token of the last accepted event.
    std::size_t m_root_end { 0 };
    Error m_error;
};

// Replays a parsed value as events.
bool walk(ShapeChecker& checker, Json const& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        if (!checker.start_object())
            return false;
        for (auto const& [name, member] : value.items())
            if (!checker.key(name) || !walk(checker, member))
                return false;
        return checker.end_object();
    case Json::value_t::array:
        if (!checker.start_array())
            return false;
        for (auto const& element : value)
            if (!walk(checker, element))
                return false;
        return checker.end_array();
    default:
        return checker.scalar(value);
    }
}

template <typename T>
Result<T> value_as(Json const& value, Type const& type)
{
    auto converted = QUILL_TRY(detail::convert_scalar(type, value));
    return converted.get<T>();
}

} // namespace

Result<Json> read_json(std::string_view text, Type const& type)
{
    TextReader reader(text, type);
    return reader.run();
}

Result<Json> read_record(std::string_view text, RecordSpec const& spec) { return read_json(text, record(spec)); }

Result<Json> read_json_value(Json const& value, Type const& type)
{
    ShapeChecker checker(type);
    if (!walk(checker, value))
        return fail(checker.refusal().message);   // Kind and all.
    return checker.take_result();
}

Result<Json> read_record_value(Json const& value, RecordSpec const& spec) { return read_json_value(value, record(spec)); }

Result<bool> value_as_bool(Json const& value) { return value_as<bool>(value, BOOLEAN); }
Result<std::string> value_as_string(Json const& value) { return value_as<std::string>(value, STRING); }
Result<std::int64_t> value_as_i64(Json const& value) { return value_as<std::int64_t>(value, I64); }

} // namespace quill::strict_json
