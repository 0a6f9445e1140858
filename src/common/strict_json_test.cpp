// The strict JSON reader: normalised records, the array form, and exact refusal texts and positions.
#include "common/strict_json.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

using namespace quill::strict_json;
using quill::Json;

namespace {

// A manifest-like schema with every kind of nesting the program uses.
RecordSpec const MAPPING { "AppModelMapping", { { "transcription", STRING }, { "vad", STRING } } };
// An array may stop after "extract", since only the two fields after it are Omittable:
// `["a",1,true]` is enough, while `["a",1]` is refused. That refusal still speaks of 5 elements,
// because it names the full field count and not the minimum. Moving a field changes the expected
// output and the meaning of each array row.
RecordSpec const MODEL_FILE { "ModelFile", {
    { "name", STRING },
    { "size_bytes", U64 },
    { "extract", BOOLEAN },
    { "extract_dir", STRING, Presence::Omittable },
    { "target_dir", STRING, Presence::Omittable },
} };
// array_of keeps a pointer to MODEL_FILE and not a copy, so the nested spec has to live as long as
// this one. Both have static storage, which settles that. "min_app_version" stands last and is
// Required, so an object without it is refused only at its closing brace.
RecordSpec const MODEL_INFO { "ModelInfo", {
    { "name", STRING },
    { "files", array_of(MODEL_FILE) },
    { "min_app_version", STRING },
} };
// The three fields reach a narrow integer range, a single nested record and a map of records. Many
// refusal rows leave "model" out on purpose: a missing field is noticed only at the closing brace,
// so a fault found earlier in the text is the one reported.
RecordSpec const MANIFEST { "Manifest", {
    { "schema_version", U32 },
    { "model", record(MODEL_INFO) },
    { "app_compatibility", map_of(MAPPING) },
} };
// One required field keeps the columns in the refusal rows easy to count, and gives the singular
// "1 element" in the length text.
RecordSpec const HOTKEY { "HotkeyConfigFile", { { "combo", STRING } } };
// With no Required field an empty object is accepted and gives three nulls. Optional is not
// Omittable, though, so the array form needs all three values: `[true]` is refused with length 1,
// while `[false,null,true]` passes.
RecordSpec const SETTINGS_UPDATE { "SettingsUpdate", {
    { "autostartEnabled", BOOLEAN, Presence::Optional },
    { "notificationsSilenced", BOOLEAN, Presence::Optional },
    { "onboardingCompleted", BOOLEAN, Presence::Optional },
} };

// What came back, as one text: the value's JSON, or the refusal.
std::string shown(quill::Result<Json> const& result) { return result ? result->dump() : "refused: " + result.error(); }

// A depth of 3 gives `[[[]]]`, so the innermost array is empty and the nesting equals the
// argument. The parentheses select the constructor that takes a count and a character; braces
// would ask for a list of characters. The depth must not be negative.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

// The text goes through read_record once and the whole dump is compared, so a wrong order, a lost
// null or a leaked unknown key all show up in the same check.
TEST(StrictJson, ReadsNestedRecordsIntoTheirNormalisedObjectForm)
{
    // Extra keys at every level (one repeated), a file in array form without its omittable fields,
    // null for an optional field, and a repeated map key whose last value wins.
    auto const text = R"({
        "schema_version": 1, "comment": {"deep": [1, {"x": null}]},
        "model": {"name": "parakeet", "description": "skipped",
                  "files": [{"name": "a.tar.bz2", "size_bytes": 18446744073709551615, "extract": true,
                             "extract_dir": "a", "target_dir": null},
                            ["vad.onnx", 2, false]],
                  "min_app_version": "0.1.0"},
        "comment": "again",
        "app_compatibility": {"1.0": {"transcription": "old", "vad": "v"},
                              "1.0": ["new", "v"], "2.0": {"vad": "w", "transcription": "t"}}
    } )";
    // The adjacent raw strings join into one line without white space, which is the form dump()
    // gives. The "2.0" entry was written with "vad" first and comes out in declared order.
    // 18446744073709551615 is 2^64 - 1, the largest U64, and has to come back with every digit,
    // which a detour through a double would lose.
    EXPECT_EQ(shown(read_record(text, MANIFEST)),
        R"({"schema_version":1,"model":{"name":"parakeet","files":[)"
        R"({"name":"a.tar.bz2","size_bytes":18446744073709551615,"extract":true,"extract_dir":"a","target_dir":null},)"
        R"({"name":"vad.onnx","size_bytes":2,"extract":false,"extract_dir":null,"target_dir":null}],)"
        R"("min_app_version":"0.1.0"},)"
        R"("app_compatibility":{"1.0":{"transcription":"new","vad":"v"},"2.0":{"transcription":"t","vad":"w"}}})");
}

TEST(StrictJson, AcceptsOnlyWhiteSpaceAroundTheValueAndEscapesInStrings)
{
    struct Case {
        std::string text;
        // This is compared with what shown() gives, so an unexpected refusal appears in the
        // failure output with its text.
        std::string result;
    };
    Case const cases[] = {
        { " \t\r\n{\"combo\":\"CTRL+Space\"}\n\t \r\n", R"({"combo":"CTRL+Space"})" },
        { R"(["ALT+K"])", R"({"combo":"ALT+K"})" },
        { R"({"combo":"a\"\\\u00e9\ud834\udd1e"})", "{\"combo\":\"a\\\"\\\\\u00E9\U0001D11E\"}" },
        { R"({"x":1,"x":[2],"combo":"k"})", R"({"combo":"k"})" },   // Unknown keys may repeat.
    };
    for (auto const& c : cases) {
        // EXPECT_EQ does not end the test, so several rows can fail in one run; the trace tells
        // which input each failure belongs to.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(read_record(c.text, HOTKEY)), c.result);
    }
}

// Rows pin both wording and place, so editing an input usually means recounting its column. Where
// a text has several faults, the row expects the one the reader meets first.
TEST(StrictJson, RefusesWithExactTextsAndPositions)
{
    // Columns count characters up to and including the last one read when the fault was found.
    struct Case {
        RecordSpec const* spec;   // None: any value.
        std::string text;
        // Holds the refusal without the "refused: " prefix, which is added when comparing. An
        // empty text means the input must be accepted.
        std::string error;
    };
    // The text before the number is 25 characters long, so the number starts at column 26 and a
    // refusal points at its last digit: "1.5" ends at 28, "-1" at 27, and a number of 20 digits at
    // 45.
    auto const file = [](std::string size) { return R"({"name":"a","size_bytes":)" + size + R"(,"extract":true})"; };
    // Integers outside the field's range give "invalid value", as with -1 for u64.
    // 18446744073709551616 is 2^64, too large for any integer form here, so it is read as floating
    // point and gives "invalid type" instead. For a repeated key, `{"combo":"a",` takes 13
    // characters and the second `"combo"` fills columns 14 to 20, hence column 20. In the é row
    // the 7 is character 17 but byte 19, which shows that columns do not count bytes.
    Case const cases[] = {
        // Types: the position is just after the wrong value.
        { &HOTKEY, R"({"combo": true})", "invalid type: boolean `true`, expected a string at line 1 column 14" },
        { &HOTKEY, R"({"combo":null})", "invalid type: null, expected a string at line 1 column 13" },
        { &HOTKEY, R"({"combo":{"a":1}})", "invalid type: map, expected a string at line 1 column 10" },
        { &MODEL_FILE, file("1.5"), "invalid type: floating point `1.5`, expected u64 at line 1 column 28" },
        { &MODEL_FILE, file("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 28" },
        { &MODEL_FILE, file("1e2"), "invalid type: floating point `100.0`, expected u64 at line 1 column 28" },
        { &MODEL_FILE, file("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 27" },
        { &MODEL_FILE, file("18446744073709551616"),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 45" },
        { &MODEL_FILE, R"({"name":"a","size_bytes":1,"extract":"true"})",
            "invalid type: string \"true\", expected a boolean at line 1 column 43" },
        { &MANIFEST, R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28" },
        { &MANIFEST, R"({"schema_version":1,"model":5})", "invalid type: integer `5`, expected struct ModelInfo at line 1 column 29" },
        { &MANIFEST, R"({"schema_version":1,"model":{"name":"n","files":{}}})",
            "invalid type: map, expected a sequence at line 1 column 49" },
        { &MANIFEST, R"({"schema_version":1,"app_compatibility":[]})",
            "invalid type: sequence, expected a map at line 1 column 41" },
        { &MANIFEST, R"({"schema_version":1,"app_compatibility":{"1":["t"]}})",
            "invalid length 1, expected struct AppModelMapping with 2 elements at line 1 column 50" },
        // Keys: a repeat is found at the repeated key, a missing field at the closing brace.
        { &HOTKEY, R"({"combo":"a","combo":"b"})", "duplicate field `combo` at line 1 column 20" },
        { &SETTINGS_UPDATE, R"({"autostartEnabled":null,"autostartEnabled":true})",
            "duplicate field `autostartEnabled` at line 1 column 43" },   // A null counts as given.
        { &HOTKEY, "{}", "missing field `combo` at line 1 column 2" },
        { &HOTKEY, R"({"Combo":"a"})", "missing field `combo` at line 1 column 13" },
        { &MODEL_INFO, R"({"name":"n","files":[]})", "missing field `min_app_version` at line 1 column 23" },
        // The array form: too short at its closing bracket, too long at the surplus element.
        { &HOTKEY, "[]", "invalid length 0, expected struct HotkeyConfigFile with 1 element at line 1 column 2" },
        { &HOTKEY, R"(["a", "b"])", "trailing characters at line 1 column 7" },
        { &HOTKEY, R"(["a",[1]])", "trailing characters at line 1 column 6" },
        { &MODEL_FILE, R"(["a",1])", "invalid length 2, expected struct ModelFile with 5 elements at line 1 column 7" },
        { &MODEL_FILE, R"(["a",1,true,null,"t",0])", "trailing characters at line 1 column 22" },
        { &MODEL_FILE, R"(["a",1,true,null,null])", "" },
        { &SETTINGS_UPDATE, "[true]", "invalid length 1, expected struct SettingsUpdate with 3 elements at line 1 column 6" },
        { &SETTINGS_UPDATE, "5", "invalid type: integer `5`, expected struct SettingsUpdate at line 1 column 1" },
        // The document as a whole.
        { &HOTKEY, R"({"combo":"x"} x)", "trailing characters at line 1 column 15" },
        { &HOTKEY, R"({"combo":"x"}{})", "trailing characters at line 1 column 14" },
        { &HOTKEY, "\xEF\xBB\xBF{\"combo\":\"x\"}", "expected value at line 1 column 1" },
        { &HOTKEY, "", "EOF while parsing a value at line 1 column 0" },
        { &HOTKEY, "  ", "EOF while parsing a value at line 1 column 2" },
        // Numbers: one zero may lead, and only alone; what follows it is not part of the number.
        { nullptr, "0", "" },
        { nullptr, "-0", "" },
        { nullptr, "0.5", "" },
        { nullptr, "-0.5", "" },
        { nullptr, "0e1", "" },
        { nullptr, "1e01", "" },   // The exponent's digits may start with zeros.
        { nullptr, "00", "trailing characters at line 1 column 2" },
        { nullptr, "01", "trailing characters at line 1 column 2" },
        { nullptr, "-01", "trailing characters at line 1 column 3" },
        { nullptr, " 069 ", "trailing characters at line 1 column 3" },
        { nullptr, "-00.5", "trailing characters at line 1 column 3" },
        { nullptr, "[01]", "expected `,` or `]` at line 1 column 3" },
        { nullptr, R"({"a":00})", "expected `,` or `}` at line 1 column 7" },
        { &HOTKEY, R"({"combo":01})", "invalid type: integer `0`, expected a string at line 1 column 10" },
        // Lines and characters: a new line starts column counting again; é is one character.
        { &HOTKEY, "{\n  \"combo\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 12" },
        { &HOTKEY, "{\n  \"x\": 1\n}", "missing field `combo` at line 3 column 1" },
        { &HOTKEY, "{\"\u00E9\u00E9\":1,\"combo\":7}", "invalid type: integer `7`, expected a string at line 1 column 17" },
        // Syntax, also inside values that are only skipped.
        { &HOTKEY, R"({"combo":)", "EOF while parsing an object at line 1 column 9" },
        { &HOTKEY, R"({"combo":"ab)", "EOF while parsing a string at line 1 column 12" },
        { &HOTKEY, R"(["a")", "EOF while parsing a list at line 1 column 4" },
        { &HOTKEY, R"({"combo" "a"})", "expected `:` at line 1 column 12" },
        { &HOTKEY, R"({"combo":"a" "b"})", "expected `,` or `}` at line 1 column 16" },
        { &HOTKEY, R"({"combo":"a",})", "trailing comma at line 1 column 14" },
        { &HOTKEY, R"({combo:"a"})", "key must be a string at line 1 column 2" },
        { &HOTKEY, R"({"x":[1,],"combo":"a"})", "trailing comma at line 1 column 9" },
        { &HOTKEY, R"({"x":[1 2],"combo":"a"})", "expected `,` or `]` at line 1 column 9" },
        { &HOTKEY, R"({"x":01,"combo":"a"})", "expected `,` or `}` at line 1 column 7" },
        { &HOTKEY, R"({"x":1e999,"combo":"a"})", "number out of range at line 1 column 10" },
        { &HOTKEY, R"({"x":-,"combo":"a"})", "invalid number at line 1 column 7" },
        { &HOTKEY, R"({"x":nul,"combo":"a"})", "expected value at line 1 column 9" },
        { &HOTKEY, "{\"combo\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12" },
        { &HOTKEY, R"({"combo":"\q"})", "invalid escape at line 1 column 12" },
        { &HOTKEY, "{\"combo\":\"\xFF\"}", "invalid unicode code point at line 1 column 11" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // Rows without a spec go through read_json with ANY, so they test the grammar alone, with
        // no type check that could refuse first.
        auto const result = c.spec ? read_record(c.text, *c.spec) : read_json(c.text, ANY);
        // Only acceptance is checked here, not the value read. The error is streamed only when the
        // expectation fails, so error() is not called on a successful result.
        if (c.error.empty())
            EXPECT_TRUE(result.has_value()) << result.error();
        else
            EXPECT_EQ(shown(result), "refused: " + c.error);
    }
}

// The limit is tested from both sides. In the record case, `{"x":` takes 5 characters and its
// brace is level 1, so the 128th square bracket is level 129 and stands at column 5 + 128 = 133.
TEST(StrictJson, RefusesNestingDeeperThan128EvenInSkippedValues)
{
    EXPECT_TRUE(read_json(nested_arrays(128), ANY).has_value());
    // The refusal comes at the opening bracket that goes one level too deep, so the column equals
    // the depth, 129.
    EXPECT_EQ(shown(read_json(nested_arrays(129), ANY)), "refused: recursion limit exceeded at line 1 column 129");
    // The record itself is the first level, so 128 arrays under an unknown key are one too many.
    EXPECT_EQ(shown(read_record(R"({"x":)" + nested_arrays(128) + "}", HOTKEY)),
        "refused: recursion limit exceeded at line 1 column 133");
}

// Values are built with Json first, so there is no text to point into and the expected refusals
// end without a line and column. Four values for three fields still give "trailing characters".
TEST(StrictJson, ChecksParsedValuesWithTheSameTextsAndNoPosition)
{
    struct Case {
        Json value;
        std::string result;
    };
    Case const cases[] = {
        { Json::parse(R"({"autostartEnabled":true,"other":[1]})"),
            R"({"autostartEnabled":true,"notificationsSilenced":null,"onboardingCompleted":null})" },
        { Json::parse("[false,null,true]"), R"({"autostartEnabled":false,"notificationsSilenced":null,"onboardingCompleted":true})" },
        { Json::object(), R"({"autostartEnabled":null,"notificationsSilenced":null,"onboardingCompleted":null})" },
        { Json::parse("[true]"), "refused: invalid length 1, expected struct SettingsUpdate with 3 elements" },
        { Json::parse("[true,true,true,true]"), "refused: trailing characters" },
        { Json(5), "refused: invalid type: integer `5`, expected struct SettingsUpdate" },
        { Json::parse(R"({"notificationsSilenced":"yes"})"), "refused: invalid type: string \"yes\", expected a boolean" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(shown(read_record_value(c.value, SETTINGS_UPDATE)), c.result);
    }
    // Json::parse has to accept the 129 levels for this check to mean anything; the refusal must
    // then come from read_json_value, even though ANY puts no demand on the type.
    EXPECT_EQ(shown(read_json_value(Json::parse(nested_arrays(129)), ANY)), "refused: recursion limit exceeded");
}

TEST(StrictJson, ConvertsSingleValuesForCommandArguments)
{
    // The parameter is generic because the three converters return different Result types.
    // PrintToString writes a bool as a word and puts a string in quotes, which is why the last
    // conversion expects "\"ok\"" with quotes.
    auto const text = [](auto const& result) {
        return result ? testing::PrintToString(*result) : "refused: " + result.error();
    };
    // 2^63 is one more than the largest i64. It is still an integer, so the range is at fault and
    // not the type. The cast before the shift matters, as a plain int is too narrow to be shifted
    // by 63.
    EXPECT_EQ(text(value_as_i64(Json(std::uint64_t(1) << 63))), "refused: invalid value: integer `9223372036854775808`, expected i64");
    // The largest i64 is accepted although it is handed over as unsigned: the value decides, not
    // the signedness it was stored with.
    EXPECT_EQ(text(value_as_i64(Json((std::uint64_t(1) << 63) - 1))), "9223372036854775807");
    EXPECT_EQ(text(value_as_i64(Json(-5))), "-5");
    EXPECT_EQ(text(value_as_i64(Json(1.5))), "refused: invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(text(value_as_i64(Json("7"))), "refused: invalid type: string \"7\", expected i64");
    // Text that spells a boolean or a number is not converted.
    EXPECT_EQ(text(value_as_bool(Json("true"))), "refused: invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(text(value_as_bool(Json(false))), "false");
    EXPECT_EQ(text(value_as_string(Json(nullptr))), "refused: invalid type: null, expected a string");
    EXPECT_EQ(text(value_as_string(Json::array())), "refused: invalid type: sequence, expected a string");
    EXPECT_EQ(text(value_as_string(Json("ok"))), "\"ok\"");

    // The quote and the line feed come out escaped, while é stays as it is.
    EXPECT_EQ(describe_value(Json("a\"b\n\u00E9")), "string \"a\\\"b\\n\u00E9\"");
    // A whole floating-point value keeps its ".0", so a refusal can be told apart from one about
    // the integer 2.
    EXPECT_EQ(describe_value(Json(2.0)), "floating point `2.0`");
    EXPECT_EQ(describe_value(Json(true)), "boolean `true`");
}
