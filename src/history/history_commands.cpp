// history/history_commands.cpp
#include "history/history_commands.h"

#include <charconv>

#include "common/text.h"
#include "shell/events.h"

namespace quill::history {

namespace {

// Appends a JSON string as the bridge's writer does with ASCII output: \b \f \n \r \t \" \\ as
// such, any other control character and every character from U+007F up as \u escapes (a UTF-16
// pair above U+FFFF). Text that is not valid UTF-8 goes through the JSON library itself, whose
// replacement rules then apply unchanged.
void append_string(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    auto const escape_unit = [&](std::uint32_t unit) {
        char const escaped[6] = { '\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF], HEX[unit & 0xF] };
        out.append(escaped, 6);
    };
    // The length before this string began. If invalid UTF-8 turns up later, everything from here
    // on, the opening quote included, is cut off again.
    auto const start = out.size();
    out += '"';
    std::size_t i = 0;
    std::size_t const size = text.size();
    while (i < size) {
        // A run of characters that stand for themselves.
        std::size_t run = i;
        while (run < size) {
            auto const c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
                break;
            ++run;
        }
        // Plain characters are copied in one append per run. The run is empty when the text at i
        // needs an escape at once, as with two newlines in a row.
        out.append(text.data() + i, run - i);
        i = run;
        if (i == size)
            break;
        auto const lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            switch (lead) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: escape_unit(lead); break;
            }
            ++i;
            continue;
        }
        // A multi-byte character, decoded strictly.
        auto const decoded = decode_utf8_at(text, i);
        if (!decoded.valid) {
            // The library call below writes the whole string with its own quotes, so the partial
            // output has to go first. Appending only the rest would leave two opening quotes and
            // repeat text.
            out.resize(start);
            out += Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
            return;
        }
        auto const code = static_cast<std::uint32_t>(decoded.code);
        // A code above U+FFFF is split into two units. 0xD7C0 is 0xD800 less 0x40, which takes off
        // the 0x10000 offset in the same addition. For U+1F600, code >> 10 is 0x7D and gives D83D,
        // and the low ten bits are 0x200 and give DE00.
        if (code <= 0xFFFF) {
            escape_unit(code);
        } else {
            escape_unit(0xD7C0 + (code >> 10));
            escape_unit(0xDC00 + (code & 0x3FF));
        }
        i += decoded.length;
    }
    out += '"';
}

// The longest 64-bit value, -9223372036854775808, has 20 characters, so 24 bytes always suffice
// and the error code of to_chars needs no check.
void append_number(std::string& out, std::int64_t value)
{
    char digits[24];
    auto const end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    out.append(digits, end);
}

} // namespace

// sourceName and durationMs start as null and are overwritten only for an imported file, so
// neither key can be absent. to_json_text spells out the same keys in the same order; a change to
// one must be made in the other.
Json to_json(HistoryEntry const& entry)
{
    Json json = Json::object();
    json["id"] = entry.id;
    json["text"] = entry.text;
    json["createdAt"] = entry.created_at;
    json["sourceType"] = source_type_text(entry.source);
    json["sourceName"] = nullptr;
    json["durationMs"] = nullptr;
    if (auto const* file = std::get_if<ImportedFile>(&entry.source)) {
        json["sourceName"] = file->name;
        if (file->duration_ms)
            json["durationMs"] = *file->duration_ms;
    }
    return json;
}

// Starting from an explicit array makes an empty list come out as [] instead of null.
Json to_json(std::vector<HistoryEntry> const& entries)
{
    Json json = Json::array();
    for (auto const& entry : entries)
        json.push_back(to_json(entry));
    return json;
}

std::string to_json_text(std::vector<HistoryEntry> const& entries)
{
    // Room to spare at the end: the bridge makes its message and script around the text in place.
    std::size_t guess = 256;
    // Only a reservation: the 128 bytes allow for keys, numbers and a name, and many escapes or a
    // long name merely make the string grow.
    for (auto const& entry : entries)
        guess += entry.text.size() + 128;
    std::string out;
    out.reserve(guess);
    out += '[';
    for (auto const& entry : entries) {
        // Before the first entry the output holds just the opening bracket, so a longer output
        // means an entry is already there and a comma is due.
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":";
        append_number(out, entry.id);
        out += ",\"text\":";
        append_string(out, entry.text);
        out += ",\"createdAt\":";
        append_number(out, entry.created_at);
        out += ",\"sourceType\":";
        append_string(out, source_type_text(entry.source));
        out += ",\"sourceName\":";
        // Null for a microphone entry. Both sourceName and durationMs depend on it.
        auto const* file = std::get_if<ImportedFile>(&entry.source);
        if (file)
            append_string(out, file->name);
        else
            out += "null";
        out += ",\"durationMs\":";
        if (file && file->duration_ms)
            append_number(out, *file->duration_ms);
        else
            out += "null";
        out += '}';
    }
    out += ']';
    return out;
}

void notify_history_updated(shell::App const& app)
{
    shell::events::send(app, shell::events::HISTORY_UPDATED);
}

// Without a limit the store lists everything; a limit below 1 gives an empty list, not an error.
Result<std::vector<HistoryEntry>> get_transcription_history(HistoryStore& store, std::optional<std::int64_t> limit)
{
    return store.list_history(limit);
}

Result<std::vector<HistoryEntry>> search_transcription_history(HistoryStore& store, std::string const& query)
{
    return store.search_history(query);
}

Result<HistoryEntry> save_transcription_entry(shell::App const& app, HistoryStore& store, std::string const& text)
{
    // A failed insert returns from here with the store's error, so the notification below is never
    // reached for an entry that was not stored.
    auto entry = QUILL_TRY(store.insert_history_entry(text, Microphone {}));
    notify_history_updated(app);
    return entry;
}

Result<void> delete_transcription_entry(shell::App const& app, HistoryStore& store, std::int64_t id)
{
    // The store treats an id that matches no row as a failure, so that case also returns here and
    // sends nothing.
    QUILL_TRY(store.delete_history_entry(id));
    notify_history_updated(app);
    return {};
}

} // namespace quill::history
