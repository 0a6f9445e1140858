// The compiled-in table against the front end it was built from (the dist folder of this build).
#include "app_context/asset_table.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;
using quill::app_context::Bytes;
using quill::app_context::make_asset_table;

namespace {

// QUILL_FRONTEND_DIST comes from the build and has to name the folder the table was generated
// from, since the tests below compare the two byte for byte and count for count.
fs::path const DIST = QUILL_FRONTEND_DIST;

// A file that cannot be opened reads as an empty buffer, so the failure shows up where the bytes
// are compared.
Bytes read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::string text_of(Bytes const& bytes) { return { bytes.begin(), bytes.end() }; }

// The entry script's or the style sheet's path, which carries the build's content hash.
std::string built_asset(std::string_view extension)
{
    // The AssetTable temporary may die before the loop body runs: entries() returns a span over
    // the generated static arrays, not over the table object.
    for (auto const& entry : make_asset_table().entries()) {
        if (entry.path.starts_with("/assets/index-") && entry.path.ends_with(extension))
            return std::string(entry.path);
    }
    // An empty path matches no entry, so a caller's get().value() throws and the test fails there.
    return {};
}

// Recomputes what script_digest() in the build tool writes, in the form 'sha256-<base64>' with the
// single quotes included.
std::string sha256_csp_source(Bytes const& bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // 32 digest bytes encode to 44 characters plus a terminating NUL, so 64 bytes are enough; the
    // returned count leaves the NUL out.
    std::array<unsigned char, 64> base64 {};
    int written = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char const*>(base64.data()), written) + "'";
}

} // namespace

TEST(AssetTable, HoldsTheEightPagePathsInTableOrderThenTheScriptsLoadedOnDemand)
{
    std::vector<std::string> paths;
    for (auto const& entry : make_asset_table().entries())
        paths.emplace_back(entry.path);
    // This must stop the test on failure, because paths.begin() + 8 below is valid only with at
    // least eight entries.
    ASSERT_GT(paths.size(), 8u);
    std::vector<std::string> on_demand(paths.begin() + 8, paths.end());
    paths.resize(8);
    // The first eight entries have ranks 0 to 7 in the build tool; whatever it ranks 8 has to be a
    // hashed script directly under /assets/.
    EXPECT_THAT(on_demand, testing::Each(testing::MatchesRegex("/assets/[A-Za-z]+-[A-Za-z0-9_-]+\\.js")));
    EXPECT_THAT(on_demand, testing::Contains(testing::StartsWith("/assets/DemoApp-")));
    EXPECT_THAT(on_demand, testing::Contains(testing::StartsWith("/assets/OnboardingDialog-")));
    EXPECT_THAT(on_demand, testing::Not(testing::Contains(testing::StartsWith("/assets/index-"))));
    EXPECT_THAT(paths, testing::ElementsAre("/icon.png", "/index.html", "/fonts/crimson-pro-v28-latin-variable.woff2",
                           testing::MatchesRegex("/assets/index-[A-Za-z0-9_-]+\\.js"),
                           testing::MatchesRegex("/assets/index-[A-Za-z0-9_-]+\\.css"), "/icon-smaller.png",
                           "/icon-large.png", "/fonts/raleway-v37-latin-variable.woff2"));
}

TEST(AssetTable, EveryFileOfTheBuildUnpacksToItsExactBytes)
{
    auto table = make_asset_table();
    std::set<std::string> built;
    for (auto const& file : fs::recursive_directory_iterator(DIST)) {
        if (!file.is_regular_file())
            continue;
        // Builds the key the same way as collect() in the build tool: relative to the folder,
        // forward slashes, one leading slash.
        auto path = "/" + fs::relative(file.path(), DIST).generic_string();
        SCOPED_TRACE(path);
        built.insert(path);
        auto unpacked = table.get(path);
        ASSERT_TRUE(unpacked.has_value());
        EXPECT_TRUE(*unpacked == read_file(file.path()));
    }
    // Each built file was found above, so equal counts also prove that the table holds no entry
    // without a file.
    EXPECT_EQ(built.size(), table.entries().size());
}

TEST(AssetTable, StoresImagesAndFontsInFramingOnlyAndCompressesText)
{
    auto table = make_asset_table();
    for (auto const& entry : table.entries()) {
        SCOPED_TRACE(std::string(entry.path));
        // relative_path() drops the leading slash; joining DIST with an absolute path would
        // discard DIST.
        auto unpacked_size = fs::file_size(DIST / fs::path(entry.path).relative_path());
        if (entry.path.ends_with(".png") || entry.path.ends_with(".woff2")) {
            // Framing costs 4 bytes up to 64 KiB and 5 up to 16 MiB. The subtraction is unsigned,
            // so a stream smaller than its file wraps to a huge number and fails too.
            EXPECT_THAT(entry.stored.size() - unpacked_size, testing::AnyOf(4u, 5u));
        } else {
            EXPECT_LT(entry.stored.size(), unpacked_size * 3 / 4);
        }
    }
    // The two icon paths point at one stored copy.
    EXPECT_EQ(table.find("/icon-large.png")->stored.data(), table.find("/icon.png")->stored.data());
}

TEST(AssetTable, LooksUpExactPathsOnly)
{
    auto table = make_asset_table();
    using namespace std::literals;
    // The sv suffix keeps the embedded NUL, so the last key is ten characters long and differs
    // from the nine of "/icon.png".
    for (auto key : { "/INDEX.html"sv, "index.html"sv, "/index.html/"sv, "/index"sv, ""sv, "/icon.png\0"sv }) {
        SCOPED_TRACE(std::string(key));
        EXPECT_FALSE(table.get(key).has_value());
    }
    EXPECT_EQ(table.get("/icon-large.png"), table.get("/icon.png"));
}

TEST(AssetTable, ScriptDigestsAreTheSha256OfEachUnpackedScriptInTableOrder)
{
    auto table = make_asset_table();
    std::vector<std::string> expected;
    for (auto const& entry : table.entries()) {
        if (entry.path.ends_with(".js"))
            expected.push_back(sha256_csp_source(table.get(entry.path).value()));
    }
    // One entry script and at least one on-demand script are needed, and front() below needs a
    // non-empty vector.
    ASSERT_GT(expected.size(), 1u);
    // The entry script has rank 3 and the on-demand scripts rank 8, so its digest comes first.
    EXPECT_EQ(expected.front(), sha256_csp_source(table.get(built_asset(".js")).value()));
    EXPECT_THAT(std::vector<std::string>(table.script_digests().begin(), table.script_digests().end()), testing::ElementsAreArray(expected));

    quill::app_context::EmbeddedAssets assets(table);
    EXPECT_THAT(assets.script_digests("/index.html"), testing::ElementsAreArray(expected));
}

TEST(AssetTable, PageNamesItsScriptStyleSheetAndMountPoint)
{
    auto page = text_of(make_asset_table().get("/index.html").value());
    auto script = built_asset(".js");
    auto sheet_path = built_asset(".css");
    // Each raw string ends at )", so the first piece closes with the attribute's opening quote and
    // the last begins with its closing quote.
    EXPECT_THAT(page, testing::HasSubstr(R"(<script type="module" crossorigin src=")" + script + R"(">)"));
    EXPECT_THAT(page, testing::HasSubstr(R"(<link rel="stylesheet" crossorigin href=")" + sheet_path + R"(">)"));
    EXPECT_THAT(page, testing::HasSubstr(R"(<link rel="icon" type="image/png" href="/icon.png")"));
    EXPECT_THAT(page, testing::HasSubstr(R"(<div id="root"></div>)"));
    EXPECT_LT(page.find(script), page.find(sheet_path));

    auto sheet = text_of(make_asset_table().get(sheet_path).value());
    EXPECT_THAT(sheet, testing::HasSubstr("/fonts/raleway-v37-latin-variable.woff2"));
    EXPECT_THAT(sheet, testing::HasSubstr("/fonts/crimson-pro-v28-latin-variable.woff2"));
}

TEST(BrotliDecompress, RefusesDamagedStreams)
{
    auto stored = make_asset_table().find("/index.html")->stored;
    Bytes whole(stored.begin(), stored.end());
    // The decoder uses up all input and asks for more, which brotli_decompress() reports as none.
    Bytes truncated(whole.begin(), whole.end() - 1);
    Bytes trailing = whole;
    // The stream itself ends properly here, but one input byte is left over, which is refused as
    // well.
    trailing.push_back(0);
    Bytes flipped = whole;
    flipped[flipped.size() / 2] ^= 0xff;

    EXPECT_TRUE(quill::app_context::brotli_decompress(whole).has_value());
    EXPECT_FALSE(quill::app_context::brotli_decompress(truncated).has_value());
    EXPECT_FALSE(quill::app_context::brotli_decompress(trailing).has_value());
    EXPECT_FALSE(quill::app_context::brotli_decompress(Bytes {}).has_value());
    // A flipped byte either breaks the stream or changes the text; it never comes back unchanged.
    auto damaged = quill::app_context::brotli_decompress(flipped);
    EXPECT_NE(damaged, quill::app_context::brotli_decompress(whole));
}
