// The environment's one list: the README's table follows it, every entry is read through it, and
// no code reads the environment past it.
#include "common/environment.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/readme_table.h"

namespace {

namespace fs = std::filesystem;

TEST(Environment, TheReadmeTableIsTheList)
{
    std::vector<std::vector<std::string>> expected;
    for (auto const& variable : quill::env::ALL_VARIABLES)
        expected.push_back({ "`" + std::string(variable.name) + "`", std::string(variable.meaning) });
    EXPECT_EQ(quill::fixtures::readme_table("| variable | meaning |"), expected);
}

// The program's sources (not its tests) with their text, but for the table itself.
std::vector<std::pair<std::string, std::string>> program_sources()
{
    std::vector<std::pair<std::string, std::string>> sources;
    fs::path const root = fs::path(QUILL_SOURCE_DIR) / "src";
    for (auto const& entry : fs::recursive_directory_iterator(root)) {
        auto const name = entry.path().filename().string();
        bool const code = name.ends_with(".cpp") || name.ends_with(".h");
        if (!entry.is_regular_file() || !code || name.ends_with("_test.cpp") || name == "environment.h")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        sources.emplace_back(fs::relative(entry.path(), root).string(), text.str());
    }
    return sources;
}

TEST(Environment, EveryVariableIsReadThroughTheTableAndNoneElsewhere)
{
    auto const sources = program_sources();
    ASSERT_FALSE(sources.empty());
    for (auto const& variable : quill::env::ALL_VARIABLES) {
        std::string const use = "env::" + std::string(variable.name);
        bool const used = std::ranges::any_of(sources, [&](auto const& source) { return source.second.find(use) != std::string::npos; });
        EXPECT_TRUE(used) << variable.name << " is listed but nothing reads it";
    }
    // Folders takes its reader as a function (tests give their own); the names come from the table.
    for (auto const& [path, text] : sources) {
        if (path == "shell/folders.cpp")
            continue;
        for (char const* reader : { "getenv(", "secure_getenv(", "g_getenv(" })
            EXPECT_EQ(text.find(reader), std::string::npos) << path << " reads the environment with " << reader;
    }
}

} // namespace
