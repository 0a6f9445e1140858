// The serving rules over the real embedded table, and over a small table made of its streams.
#include "app_context/asset_request.h"

#include <array>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quill::app_context;

namespace {

// Checks which key, type and bytes a request path leads to. The first test runs over the real
// embedded table, whose hashed file names built_asset looks up. The next two build small tables
// from streams that stored takes out of the real one, so a path can be given or denied an entry at
// will. The last calls content_type_for alone. stored dereferences its lookup, so it needs a path
// that is in the table.
std::span<std::uint8_t const> stored(std::string_view path) { return make_asset_table().find(path)->stored; }

// The entry script's or the style sheet's path, which carries the build's content hash; with
// `chunk`, the first script the entry loads on demand.
std::string built_asset(std::string_view extension, bool chunk = false)
{
    for (auto const& entry : make_asset_table().entries()) {
        // With chunk false the last comparison keeps names starting "/assets/index-"; with chunk
        // true it keeps the others. The first match in table order wins.
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(extension) && entry.path.starts_with("/assets/index-") != chunk)
            return std::string(entry.path);
    }
    // Empty means nothing matched; the test below asserts against it before using the paths.
    return {};
}

} // namespace

TEST(ResolveAssetRequest, ServesEntriesAndFallsBackToThePage)
{
    struct Case {
        std::string uri;
        std::string key;
        std::string_view content_type;
    };
    auto const script = built_asset(".js");
    auto const chunk = built_asset(".js", true);
    auto const sheet = built_asset(".css");
    // An empty path would turn its row into a request for "", which serves the page and not the
    // file meant.
    ASSERT_FALSE(script.empty() || chunk.empty() || sheet.empty());
    // Lookup is case-sensitive, so "/Index.html" arrives at the page by the last fallback, not by
    // its own name. "//" does too: one slash is trimmed, the other erased, and the empty rest
    // matches no earlier key. In "/icon%2dsmaller%2epng" the escapes are 45 and 46, the hyphen and
    // the dot.
    Case const cases[] = {
        { "/", "/index.html", "text/html; charset=utf-8" },
        { "", "/index.html", "text/html; charset=utf-8" },
        { "/index.html", "/index.html", "text/html; charset=utf-8" },
        { "/index.html/", "/index.html", "text/html; charset=utf-8" },
        { "/Index.html", "/index.html", "text/html; charset=utf-8" },
        { "/no/such/file.js", "/index.html", "text/html; charset=utf-8" },
        { script, script, "text/javascript; charset=utf-8" },
        // A module script of any other type is refused by the web view.
        { chunk, chunk, "text/javascript; charset=utf-8" },
        { sheet, sheet, "text/css; charset=utf-8" },
        { "/fonts/raleway-v37-latin-variable.woff2", "/fonts/raleway-v37-latin-variable.woff2", "font/woff2" },
        { "/icon-large.png", "/icon-large.png", "image/png" },
        { "/icon%2Dsmaller.png", "/icon-smaller.png", "image/png" },
        { "/icon%2dsmaller%2epng", "/icon-smaller.png", "image/png" },
        // Decoded bytes only ever select a key: none of these reaches anything but the page.
        { "/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html; charset=utf-8" },
        { "/icon.png%00", "/index.html", "text/html; charset=utf-8" },
        { "/%", "/index.html", "text/html; charset=utf-8" },
        { "/%4", "/index.html", "text/html; charset=utf-8" },
        { "/%zz%", "/index.html", "text/html; charset=utf-8" },
        { "//", "/index.html", "text/html; charset=utf-8" },
    };
    EmbeddedAssets assets(make_asset_table());
    auto page = assets.get("/index.html").value();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = resolve_asset_request(assets, c.uri);
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->key, c.key);
        EXPECT_EQ(response->content_type, c.content_type);
        // Compares with a direct read of the expected key, so a right key with another entry's
        // content still fails.
        EXPECT_TRUE(response->bytes == assets.get(c.key).value());
    }
}

TEST(ResolveAssetRequest, TriesHtmlThenFolderIndexBeforeThePage)
{
    // Real streams under other paths, so each fallback step gives a different answer.
    AssetEntry const entries[] = {
        { "/index.html", stored("/index.html") },
        { "/guide.html", stored(built_asset(".css")) },
        { "/docs/index.html", stored(built_asset(".js")) },
        { "/docs.html/index.html", stored("/icon.png") },
    };
    EmbeddedAssets assets(AssetTable(entries, {}));
    struct Case {
        std::string_view uri;
        std::string_view key;
    };
    // "/docs" misses as "/docs" and "/docs.html", then hits "/docs/index.html". "/docs.html"
    // misses itself and "/docs.html.html" before its folder index. "/Guide" differs in case from
    // the only guide entry and falls through to the page.
    Case const cases[] = {
        { "/guide", "/guide.html" },
        { "/guide/", "/guide.html" },
        { "/docs", "/docs/index.html" },
        { "/docs/", "/docs/index.html" },
        { "/docs.html", "/docs.html/index.html" },
        { "/Guide", "/index.html" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = resolve_asset_request(assets, c.uri);
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->key, c.key);
        // The streams come from a style sheet, a script and an image as well, yet each key ends in
        // ".html": the type depends on the key alone, not on the content.
        EXPECT_EQ(response->content_type, "text/html; charset=utf-8");
    }
}

TEST(ResolveAssetRequest, FailsWhenNotEvenThePageIsThere)
{
    // With the icon as the only entry, "/missing", "/missing.html", "/missing/index.html" and
    // "/index.html" all miss.
    AssetEntry const entries[] = { { "/icon.png", stored("/icon.png") } };
    EmbeddedAssets assets(AssetTable(entries, {}));
    auto response = resolve_asset_request(assets, "/missing");
    ASSERT_FALSE(response.has_value());
    // The message quotes the request path, not the last key tried.
    EXPECT_EQ(response.error(), "Front-end file '/missing' not found, and neither is '/index.html'");
}

TEST(ContentTypeFor, MatchesWholeExtensionsOnly)
{
    // A known extension in the middle does not count; the path must end with it.
    EXPECT_EQ(content_type_for("/x.woff2.bin"), "application/octet-stream");
    // The dot is part of the extension, so a bare name does not match.
    EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
    // ".jsx" contains ".js" but does not end with it.
    EXPECT_EQ(content_type_for("/x.jsx"), "application/octet-stream");
}
