/*
 * Pins down the stored shortcut's file from both sides: the exact bytes and messages a save gives,
 * and what a load accepts or turns into none. Expected contents are literals compared with the raw
 * file, so a changed layout fails here even when save and load still agree with each other. The
 * load table goes around the save and puts its bytes down directly, which lets it try text that a
 * save would not produce. Each test has a temporary folder of its own, while the file size limit
 * used by one of them holds for the whole process until its guard goes.
 */
#include "hotkeys/hotkey_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace quill::hotkeys {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

void write(fs::path const& path, std::string_view bytes)
{
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the caller reads it. Opening truncates, so table cases can reuse one path.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(HotkeyConfigPath, IsInTheProgramsConfigFolder)
{
    TempDir dir;
    EXPECT_EQ(hotkey_config_path(fixtures::folders_under(dir.path())), dir / "config" / "com.quillotrane.desktop" / "hotkey.json");
}

TEST(SaveHotkeyConfig, WritesTheExactBytesAndCreatesTheFolder)
{
    TempDir dir;
    auto const path = dir / "a" / "b" / "hotkey.json";
    ASSERT_TRUE(save_hotkey_config(path, "CTRL+Space"));
    std::string const expected = "{\n  \"combo\": \"CTRL+Space\"\n}";
    EXPECT_EQ(fixtures::read_file(path), expected);
    // 2 for the brace and line feed, 2 spaces, 7 for the quoted key, 2 for the colon and space, 12
    // for the quoted combo, 2 for the end.
    EXPECT_EQ(expected.size(), 27u);

    // Replaced whole by the next save.
    ASSERT_TRUE(save_hotkey_config(path, "A"));
    // These 18 bytes are fewer than the 27 before, so old bytes left behind would show.
    EXPECT_EQ(fixtures::read_file(path), "{\n  \"combo\": \"A\"\n}");
}

TEST(SaveHotkeyConfig, EscapesQuotesBackslashesAndControlsAndKeepsOtherTextAsUtf8)
{
    struct Case {
        std::string_view combo;
        // The JSON string as it stands in the file, with its quotation marks.
        std::string_view written;
    };
    Case const cases[] = {
        { "CTRL+\"", R"("CTRL+\"")" },
        { "CTRL+\\", R"("CTRL+\\")" },
        { "a\tb\nc\x01", R"("a\tb\nc\u0001")" },
        { "CTRL+\xC3\xA9/", "\"CTRL+\xC3\xA9/\"" },
    };
    TempDir dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.combo);
        ASSERT_TRUE(save_hotkey_config(dir / "hotkey.json", c.combo));
        EXPECT_EQ(fixtures::read_file(dir / "hotkey.json"), "{\n  \"combo\": " + std::string(c.written) + "\n}");
        // Loading trims white space, so this holds only for combos without any at their ends; the
        // third case ends in 0x01, which is not trimmed.
        EXPECT_EQ(load_hotkey_config(dir / "hotkey.json"), std::string(c.combo)) << "reads back";
    }
}

TEST(SaveHotkeyConfig, NamesTheFolderOrFileAndTheSystemsReason)
{
    TempDir dir;
    // A plain file in the folder's place stops the save at its first step.
    write(dir / "file", "x");
    EXPECT_EQ(save_hotkey_config(dir / "file" / "hotkey.json", "CTRL+Space").error(),
        "Failed to create hotkey config directory " + (dir / "file").string() + ": Not a directory (os error 20)");
    // Here the folder exists and the text serializes, so only the final replacement can fail.
    fs::create_directory(dir / "hotkey.json");
    EXPECT_EQ(save_hotkey_config(dir / "hotkey.json", "CTRL+Space").error(),
        "Failed to persist hotkey config " + (dir / "hotkey.json").string() + ": Is a directory (os error 21)");
    // Only the start is compared, since the rest is the JSON library's wording.
    EXPECT_EQ(save_hotkey_config(dir / "x", "\xFF").error().rfind("Failed to serialize hotkey config: ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "x")) << "nothing is written when the text cannot be serialized";
}

// Files this process writes may grow to `bytes` only, as on a disk that is nearly full: a write
// past that fails with EFBIG (with SIGXFSZ ignored) after writing what fits.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        // Ignored before the limit drops, because the signal's default action would end the test
        // process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_before;
        // Only the soft limit is lowered; the untouched hard limit lets the destructor raise it
        // again without privileges.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit m_before {};
    void (*m_handler)(int) {};
};

TEST(SaveHotkeyConfig, ASaveThatCannotCompleteLeavesTheOldFileWhole)
{
    TempDir dir;
    auto const path = dir / "hotkey.json";
    ASSERT_TRUE(save_hotkey_config(path, "CTRL+Space"));
    std::string const old_bytes = "{\n  \"combo\": \"CTRL+Space\"\n}";

    // The new text is longer than what the disk still takes: the save fails part way through.
    {
        // The new text takes 33 bytes and 27 fit. The 27 in the message below is the number of
        // EFBIG, equal to the limit by chance.
        FileSizeLimit const limit(old_bytes.size());
        EXPECT_EQ(save_hotkey_config(path, "CTRL+SHIFT+Space").error(),
            "Failed to persist hotkey config " + path.string() + ": File too large (os error 27)");
    }
    EXPECT_EQ(fixtures::read_file(path), old_bytes);
    EXPECT_EQ(load_hotkey_config(path), "CTRL+Space") << "the next start still finds the stored shortcut";
    std::vector<fs::path> left;
    for (auto const& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    EXPECT_THAT(left, testing::ElementsAre("hotkey.json")) << "no temporary file is left behind";

    // With the limit lifted the same save succeeds, so the failed one left nothing in its way.
    ASSERT_TRUE(save_hotkey_config(path, "CTRL+SHIFT+Space"));
    EXPECT_EQ(fixtures::read_file(path), "{\n  \"combo\": \"CTRL+SHIFT+Space\"\n}");
}

TEST(LoadHotkeyConfig, ReadsTheRecordStrictlyAndEveryProblemAsNone)
{
    struct Case {
        std::string_view bytes;
        std::optional<std::string> combo;
    };
    // Unknown keys are skipped, but a repeated, misspelt or wrongly typed combo spoils the record,
    // as does text after it. In the white space case the literal is split because the A of ALT
    // would otherwise be read as another hex digit of \x83. The last case has a good combo and
    // still gives none, as the whole text is checked for UTF-8 before it is parsed.
    Case const cases[] = {
        { "{\n  \"combo\": \"CTRL+Space\"\n}", "CTRL+Space" },
        { R"({"other": [1, {"x": null}], "combo": "  ALT+K  ", "more": false})", "ALT+K" },
        { R"(["ALT+K"])", "ALT+K" },
        { " \t\r\n{\"combo\":\"ALT+K\"}\n\n", "ALT+K" },
        { R"({"combo":"\u0041LT+\u004B"})", "ALT+K" },                 // Escapes decoded.
        { "{\"combo\":\"\xE2\x80\x83" "ALT+K\xC2\xA0\"}", "ALT+K" },    // Unicode white space trimmed.
        { R"({"combo":null})", std::nullopt },
        { R"({"combo":"a","combo":"b"})", std::nullopt },
        { R"({"Combo":"ALT+K"})", std::nullopt },
        { R"({"combo":5})", std::nullopt },
        { R"(["ALT+K","CTRL+K"])", std::nullopt },
        { "[]", std::nullopt },
        { "\xEF\xBB\xBF{\"combo\":\"ALT+K\"}", std::nullopt },          // A byte-order mark.
        { "", std::nullopt },
        { "{\"combo\":\"ALT+K\"} x", std::nullopt },
        { "CTRL+Space", std::nullopt },
        { R"({"combo":"   "})", std::nullopt },
        { "{\"combo\":\"ALT+K\",\"x\":\"\xFF\"}", std::nullopt },       // Not UTF-8.
    };
    TempDir dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes);
        write(dir / "hotkey.json", c.bytes);
        EXPECT_EQ(load_hotkey_config(dir / "hotkey.json"), c.combo);
    }
    EXPECT_EQ(load_hotkey_config(dir / "missing.json"), std::nullopt);
    EXPECT_EQ(load_hotkey_config(dir.path()), std::nullopt);   // A folder.
}

} // namespace
} // namespace quill::hotkeys
