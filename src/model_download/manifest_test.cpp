// The manifest reader: what it accepts, what it keeps, and its exact refusals.
#include "model_download/manifest.h"

#include <string>

#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace {

using namespace quill;
using namespace quill::model_download;

// The shortest accepted object form of a model, 72 characters long. Its length enters the column
// numbers expected below, so a changed value here shifts them.
std::string const EMPTY_MODEL = R"({"id":"i","name":"n","version":"v","files":[],"min_app_version":"0.1.0"})";

// A manifest whose transcription model is `transcription` and whose vad model is empty.
std::string manifest_with(std::string const& transcription, std::string const& tail = "")
{
    // The model text starts at column 86, after 85 fixed characters. With two empty models the
    // document is 261 characters long, so the `x` of a tail " x" stands at column 263.
    return R"({"schema_version":1,"base_url":"https://example.invalid/m","models":{"transcription":)" + transcription
        + R"(,"vad":)" + EMPTY_MODEL + R"(},"app_compatibility":{}})" + tail;
}

// The file text is inserted as it stands, so a caller can pass the object form or the array form.
// Inside manifest_with it begins at column 130: 85 characters of manifest, then 44 of model.
std::string model_with_file(std::string const& file)
{
    return R"({"id":"i","name":"n","version":"v","files":[)" + file + R"(],"min_app_version":"0.1.0"})";
}

TEST(ParseManifest, KeepsEveryFieldOfBothForms)
{
    // Extra keys at every level, a file in array form, an optional folder as null, and a repeated
    // compatibility key whose last value counts.
    auto const text = R"({
        "schema_version": 1, "notes": ["ignored", {"deep": true}],
        "base_url": "https://example.invalid/models/",
        "models": {
            "transcription": {"id": "parakeet", "name": "Parakeet", "version": "3", "description": "extra",
                "files": [{"name": "p.tar.bz2", "path": "v3/p.tar.bz2", "sha256": "ab", "size_bytes": 18446744073709551615,
                           "extract": true, "extract_dir": "p", "target_dir": null, "mirror": "x"}],
                "min_app_version": "0.1.0"},
            "vad": ["silero", "Silero VAD", "5", [["silero_vad.onnx", "s.onnx", "CD", 0, false, null, "silero_vad"]], "0.1.0"]
        },
        "app_compatibility": {"0.1.0": {"transcription": "old", "vad": "silero"}, "0.1.0": ["parakeet", "silero"]}
    })";
    auto const manifest = parse_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->schema_version, 1U);
    EXPECT_EQ(manifest->base_url, "https://example.invalid/models/");
    auto const& archive = manifest->models.transcription.files.at(0);
    EXPECT_EQ(manifest->models.transcription.name, "Parakeet");
    EXPECT_EQ(archive.path, "v3/p.tar.bz2");
    // The largest 64-bit value must come through exactly; a reader that went through a double
    // would round it up.
    EXPECT_EQ(archive.size_bytes, 18446744073709551615ULL);
    EXPECT_TRUE(archive.extract);
    EXPECT_EQ(archive.extract_dir, "p");
    EXPECT_EQ(archive.target_dir, std::nullopt);
    auto const& vad = manifest->models.vad.files.at(0);
    // The array form has no keys, so each value is recognised by its position, in the order in
    // which the struct declares its fields.
    EXPECT_EQ(manifest->models.vad.id, "silero");
    EXPECT_EQ(vad.name, "silero_vad.onnx");
    EXPECT_EQ(vad.sha256, "CD");   // Kept as written; the local check compares it as text.
    EXPECT_FALSE(vad.extract);
    EXPECT_EQ(vad.extract_dir, std::nullopt);
    EXPECT_EQ(vad.target_dir, "silero_vad");
    // Repeated keys are accepted here because app_compatibility is a map; a repeated key of a
    // record is refused, as the `sha256` case below shows.
    EXPECT_EQ(manifest->app_compatibility.at("0.1.0").transcription, "parakeet");
}

TEST(ParseManifest, SmallestManifestAndFilesWithoutTheirFolders)
{
    auto const smallest = parse_manifest(manifest_with(EMPTY_MODEL));
    ASSERT_TRUE(smallest) << smallest.error();
    EXPECT_TRUE(smallest->models.transcription.files.empty());
    EXPECT_TRUE(smallest->app_compatibility.empty());

    // Three spellings of the same file: the optional folders left out, given as null, and an array
    // that stops after its five required values.
    for (auto const* file : { R"({"name":"a","path":"a","sha256":"s","size_bytes":1,"extract":false})",
             R"({"name":"a","path":"a","sha256":"s","size_bytes":1,"extract":false,"extract_dir":null,"target_dir":null})",
             R"(["a","a","s",1,false])" }) {
        SCOPED_TRACE(file);
        auto const manifest = parse_manifest(manifest_with(model_with_file(file)));
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_EQ(manifest->models.transcription.files.at(0).extract_dir, std::nullopt);
        EXPECT_EQ(manifest->models.transcription.files.at(0).target_dir, std::nullopt);
    }
}

TEST(ParseManifest, RefusalsNameTheFaultAndItsPlace)
{
    auto const file = [](std::string const& fields) { return manifest_with(model_with_file("{" + fields + "}")); };
    // The fields of a valid file without the braces, so that a case can append a further field
    // before the lambda closes the object.
    std::string const ok_file = R"("name":"a","path":"a","sha256":"s","size_bytes":1,"extract":false)";
    struct Case {
        std::string text;
        std::string error;
    };
    // The columns follow the reader's progress. A repeated key is reported at its closing quote,
    // before its value is read: the file opens at 130, its valid fields end at 195, and the comma
    // and `"sha256"` reach 204. A wrong number or text is reported at its last character, a
    // missing field at the object's closing brace, a short array at its closing bracket, and a map
    // in place of a list at its opening brace.
    Case const cases[] = {
        { "not json", "expected value at line 1 column 2" },
        { manifest_with(EMPTY_MODEL, " x"), "trailing characters at line 1 column 263" },
        { manifest_with(EMPTY_MODEL, "\n{}"), "trailing characters at line 2 column 1" },
        { file(ok_file + R"(,"sha256":"again")"), "duplicate field `sha256` at line 1 column 204" },
        { manifest_with(R"({"id":"i","name":"n","version":"v","files":[]})"), "missing field `min_app_version` at line 1 column 131" },
        { file(R"("name":"a","path":"a","sha256":"s","size_bytes":1.5,"extract":false)"),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 181" },
        { file(R"("name":"a","path":"a","sha256":"s","size_bytes":-1,"extract":false)"),
            "invalid value: integer `-1`, expected u64 at line 1 column 180" },
        { file(R"("name":"a","path":"a","sha256":"s","size_bytes":1,"extract":"true")"),
            "invalid type: string \"true\", expected a boolean at line 1 column 196" },
        { R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28" },
        { R"({"schema_version":1,"base_url":"u","models":{"transcription":["i"]}})",
            "invalid length 1, expected struct ModelInfo with 5 elements at line 1 column 66" },
        { R"([1,"u",{"transcription":[],"vad":[]},{},5])", "invalid length 0, expected struct ModelInfo with 5 elements at line 1 column 26" },
        { R"([1,"u"])", "invalid length 2, expected struct Manifest with 4 elements at line 1 column 7" },
        { R"({"schema_version":1,"base_url":"u","models":{"transcription":{"id":"i","name":"n","version":"v","files":{},"min_app_version":"m"}}})",
            "invalid type: map, expected a sequence at line 1 column 105" },
    };
    // Whole texts are compared, so both the wording and the position are fixed; the trace names
    // the input that failed.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fixtures::error_of(parse_manifest(c.text)), c.error);
    }
}

} // namespace
