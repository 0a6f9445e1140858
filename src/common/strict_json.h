// common/strict_json.h: reading JSON records of a declared shape, with one error text on refusal.
//
// A caller describes each record once, as data, and reads with it:
//
//   using namespace quill::strict_json;
//   RecordSpec const MODEL_FILE { "ModelFile", {
//       { "name", STRING },
//       { "size_bytes", U64 },
//       { "extract_dir", STRING, Presence::Omittable },
//   } };
//   RecordSpec const MODEL_INFO { "ModelInfo", { { "files", array_of(MODEL_FILE) } } };
//
//   auto info = QUILL_TRY(read_record(body, MODEL_INFO));           // text, positions in errors
//   auto updates = QUILL_TRY(read_record_value(args, SETTINGS_UPDATE));   // a parsed value
//
// The result is a clean Json object: exactly the declared fields in declared order (a field that is
// none is null), records written as arrays already turned into objects, integers range-checked, and
// nested records, lists and maps normalised the same way. After a successful read, callers may take
// values with Json::get without further checks.
//
// The rules, the same at every level:
// - A record is an object. Keys are compared exactly. A known key given twice is refused
//   ("duplicate field `combo`"); unknown keys are skipped, however often they occur, after their
//   value passed the syntax check. A required field that is absent is refused when the closing brace
//   is reached ("missing field `min_app_version`"). An optional field that is absent or null is none.
// - A record may also be an array of its field values in declared order. It must reach the last
//   field that is not Omittable ("invalid length 0, expected struct HotkeyConfigFile with 1 element")
//   and may not hold more values than there are fields ("trailing characters").
// - A value of the wrong type or out of range is refused with "invalid type: {found}, expected
//   {expected}" or "invalid value: {found}, expected {expected}" (describe_value gives the found part).
//   Numbers with a fraction or an exponent are floating point even when whole.
// - Text must hold exactly one JSON value with only space, tab, line feed or carriage return around
//   it; a leading byte-order mark is refused, and so is nesting deeper than 128 levels.
// - Refusals of text end with " at line L column C": L counts from 1, C is the number of characters
//   from the start of the line up to and including the last character read when the fault was found.
//   That is the last character of a wrong scalar, the opening bracket of a wrong object or array,
//   the closing quote of a repeated key, the closing bracket of a record that lacks a field, and the
//   first character of trailing text or of a surplus array element. Syntax errors are placed where
//   the parser stopped reading (at the end of the text: its last column). Refusals of a parsed value
//   carry no position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quill::strict_json {

struct RecordSpec;

// What a value must be. Kind::Any takes any JSON value as it is.
enum class Kind { Boolean, String, U8, U16, U32, U64, I64, F64, Record, Any };

// A plain value, a JSON array of such values, or a JSON object whose free keys map to such values
// (a repeated key keeps its last value).
enum class Container { None, Array, Map };

struct Type {
    Kind kind { Kind::Any };
    RecordSpec const* record { nullptr };   // Set for Kind::Record.
    Container container { Container::None };
};

inline constexpr Type BOOLEAN { Kind::Boolean };
inline constexpr Type STRING { Kind::String };
inline constexpr Type U8 { Kind::U8 };
inline constexpr Type U16 { Kind::U16 };
inline constexpr Type U32 { Kind::U32 };
inline constexpr Type U64 { Kind::U64 };
inline constexpr Type I64 { Kind::I64 };
inline constexpr Type F64 { Kind::F64 };
inline constexpr Type ANY { Kind::Any };

// A nested record.
constexpr Type record(RecordSpec const& spec) { return { Kind::Record, &spec, Container::None }; }
// An array of plain values (not of arrays or maps).
constexpr Type array_of(Type element) { return { element.kind, element.record, Container::Array }; }
// An object with free keys whose values are plain values (not arrays or maps).
constexpr Type map_of(Type value) { return { value.kind, value.record, Container::Map }; }
constexpr Type array_of(RecordSpec const& spec) { return array_of(record(spec)); }
constexpr Type map_of(RecordSpec const& spec) { return map_of(record(spec)); }

enum class Presence {
    Required,    // Must be there in both forms; null is refused unless the type is ANY.
    Optional,    // Absent or null is none; the array form must still hold a value (null is fine).
    Omittable,   // Like Optional, and the array form may end before it.
};

struct FieldSpec {
    std::string_view name;
    Type type;
    Presence presence { Presence::Required };
};

struct RecordSpec {
    std::string_view name;   // As in "struct Manifest".
    std::vector<FieldSpec> fields;
};

// How every refusal of nesting deeper than MAX_NESTING levels begins; its kind is NestingTooDeep,
// so a caller can tell a document that is well formed but too deep to read from one that is broken.
inline constexpr std::size_t MAX_NESTING = 128;
inline constexpr std::string_view NESTING_REFUSAL = "recursion limit exceeded";

// Reads one JSON document of the given shape from text.
Result<Json> read_json(std::string_view text, Type const& type);
Result<Json> read_record(std::string_view text, RecordSpec const& spec);

// Checks and normalises an already-parsed value (command arguments); errors carry no position.
Result<Json> read_json_value(Json const& value, Type const& type);
Result<Json> read_record_value(Json const& value, RecordSpec const& spec);

// Single values, with the same texts as above ("invalid type: null, expected a string").
Result<bool> value_as_bool(Json const& value);
Result<std::string> value_as_string(Json const& value);
Result<std::int64_t> value_as_i64(Json const& value);

// How a refusal names a value it found: null, boolean `true`, integer `5`, floating point `1.0`,
// string "x" (JSON-escaped), sequence, map.
std::string describe_value(Json const& value);

// How a refusal names what it expected: "a boolean", "u64", "struct Manifest", "a sequence", ...
std::string describe_type(Type const& type);

} // namespace quill::strict_json
