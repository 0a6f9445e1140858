// The search list: its order, development mode, and which paths count as the same folder.
#include "transcription/models/model_places.h"

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/test_support.h"

namespace {

using namespace quill;
namespace fs = std::filesystem;

// Checks the search list by putting made-up home, working and executable folders in force and
// comparing the whole result, order included, as text. The folders need not exist, because
// building the list only joins and compares paths. Each list test also fixes GLIMMER_DEV, so the
// environment of the test run can't change which branch is taken.
std::vector<std::string> texts(std::vector<fs::path> const& paths)
{
    std::vector<std::string> out;
    for (auto const& path : paths)
        out.push_back(path.string());
    return out;
}

// Both functions are set, so the process's own folders are not consulted. An empty optional
// becomes a function that fails, which stands for a folder that can't be determined.
models::ModelPlaces places(std::optional<fs::path> working, std::optional<fs::path> executable)
{
    auto from = [](std::optional<fs::path> path) {
        // Captures the path by value, because the returned function is called long after this one
        // has ended.
        return [path]() -> Result<fs::path> {
            if (!path)
                return fail("unreadable");
            return *path;
        };
    };
    return { .folders = fixtures::folders_with_home("/home/ana"), .working_dir = from(working), .executable_dir = from(executable) };
}

TEST(PushUniqueDir, ComparesComponentsWithoutResolvingAnything)
{
    struct Case {
        char const* listed;
        char const* added;
        bool appended;
    };
    // "/a/b/" and "/a//b" differ from "/a/b" only by empty parts, which are dropped. "a/b/." loses
    // its last ".", but "./a" keeps its first one and so counts as a new folder.
    Case const cases[] = {
        { "/a/b", "/a//b", false }, { "/a/b", "/a/./b", false }, { "/a/b", "/a/b/", false }, { "a/b", "a/b/.", false },
        { "/a/b", "/a/B", true }, { "/a/b", "/a/c/../b", true }, { "a", "./a", true }, { "a", "/a", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.listed) + " + " + c.added);
        std::vector<fs::path> dirs { c.listed };
        models::push_unique_dir(dirs, c.added);
        EXPECT_EQ(dirs.size(), c.appended ? 2U : 1U);
        EXPECT_EQ(dirs.front(), c.listed);   // The first occurrence keeps its place.
    }
}

TEST(ModelSearchDirs, OutsideDevelopmentModeTheExecutableFolderFollowsTheModelsRoot)
{
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, std::nullopt);
    {
        // "/work" must not appear in the result: the working folder is used in development mode
        // only.
        models::ScopedModelPlaces scoped(places("/work", "/opt/quill/bin"));
        EXPECT_EQ(texts(models::model_search_dirs()), (std::vector<std::string> {
            "/home/ana/.glimmer-drift/models",
            "/home/ana/.glimmer-drift/models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8",
            "/opt/quill/bin", "/opt/quill/bin/models", "/opt/quill/bin/resources", "/opt/quill/bin/resources/models" }));
    }
    models::ScopedModelPlaces scoped(places("/work", std::nullopt));
    // Without an executable folder just the two entries under the home folder remain.
    EXPECT_EQ(models::model_search_dirs().size(), 2U);
}

TEST(ModelSearchDirs, DevelopmentModeAddsRelativeFoldersThenAncestorsOnce)
{
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, "");   // Set, even empty, means on.
    models::ScopedModelPlaces scoped(places("/w/app", "/w/app/bin"));
    auto candidates = [](std::string folder) {
        // For "/" the folder text is left out, giving "/models" rather than "//models"; the lists
        // are compared as strings, so the extra slash would matter.
        return std::vector<std::string> { folder, (folder == "/" ? "" : folder) + "/models",
            (folder == "/" ? "" : folder) + "/resources", (folder == "/" ? "" : folder) + "/resources/models" };
    };
    std::vector<std::string> expected { "/home/ana/.glimmer-drift/models",
        "/home/ana/.glimmer-drift/models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8", "models", "src/models",
        "../models", "../../models" };
    // The working folder and its ancestors, then the executable's folder; its ancestors are listed already.
    for (auto folder : { "/w/app", "/w", "/", "/w/app/bin" }) {
        auto more = candidates(folder);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(texts(models::model_search_dirs()), expected);
}

TEST(DevMode, IsOffWhenTheValueIsNotUtf8)
{
    {
        fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, "\xFF\xFE");
        EXPECT_FALSE(models::dev_mode());
    }
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, "0");   // The value is not examined.
    EXPECT_TRUE(models::dev_mode());
}

} // namespace
