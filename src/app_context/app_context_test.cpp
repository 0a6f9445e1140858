// The context that start-up builds around the compiled-in table.
#include "app_context/app_context.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quill::app_context;

// Builds a fresh context from the embedded table in each BuildAppContext test and inspects one
// side of it: identity and window, page and permissions, icon, or facility settings. The last test
// feeds parse_version directly, with texts it must read and texts it must refuse. ASSERT checks
// come before the accesses that depend on them, such as main_window() or pixel indexing.
TEST(BuildAppContext, OpensOneMainWindowWithTheProductsIdentity)
{
    auto context = build_app_context(make_asset_table());
    ASSERT_TRUE(context.has_value()) << context.error();

    ASSERT_EQ(context->config.windows.size(), 1u);
    auto const& window = context->main_window();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Quillotrane");
    EXPECT_EQ(window.width, 600);
    EXPECT_EQ(window.height, 700);
    EXPECT_TRUE(window.resizable && window.visible && window.decorations);

    EXPECT_EQ(context->config.identifier, "com.quillotrane.desktop");
    EXPECT_EQ(context->product.name, context->config.product_name);
    // The parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(context->product.version, (Version { 0, 4, 2 }));
    EXPECT_EQ(context->product.authors, "you");
    EXPECT_EQ(context->product.package_name, context->config.lower_name);
    EXPECT_FALSE(context->config.security.content_security_policy.has_value());
    EXPECT_TRUE(context->config.security.extra_headers.empty());
}

TEST(BuildAppContext, ServesThePageAndChecksShellCallsFromItsOwnParts)
{
    auto context = build_app_context(make_asset_table()).value();
    // "/" loses its only slash, becomes empty and so is looked up as "index.html".
    auto page = resolve_asset_request(*context.assets, "/");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_THAT(std::string(page->bytes.begin(), page->bytes.end()), testing::HasSubstr("<title>Quillotrane</title>"));
    // One refusal and one grant for the same window show that the permission set neither blocks
    // nor admits everything.
    EXPECT_FALSE(context.permissions.check("plugin:window|set_title", "main", true).has_value());
    EXPECT_TRUE(context.permissions.check("plugin:event|listen", "main", true).has_value());
}

TEST(BuildAppContext, CarriesTheWindowIconAsRawPixels)
{
    auto icon = build_app_context(make_asset_table()).value().window_icon;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    // 32 * 32 * 4 bytes; the alpha reads below index into this buffer unchecked.
    ASSERT_EQ(icon.pixels.size(), 4096u);
    // Rows come top to bottom with four bytes a pixel, alpha last: (16, 16) is byte (16 * 32 + 16)
    // * 4 + 3 = 2115.
    auto alpha = [&](int x, int y) { return icon.pixels[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);     // The tile's rounded corner is transparent.
    EXPECT_EQ(alpha(16, 16), 255); // Its middle is opaque.
}

TEST(BuildAppContext, RecordsTheFacilitySettings)
{
    auto facilities = build_app_context(make_asset_table()).value().config.facilities;
    // Compares the whole object, so an added key fails as well as a changed one.
    EXPECT_EQ(facilities["shell"], quill::Json({ { "open", true } }));
    auto const& updater = facilities["updater"];
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    auto endpoint = updater["endpoints"][0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://"));
    // Only the scheme and the tail are fixed here; the build can supply another host through
    // QUILL_UPDATER_ENDPOINT.
    EXPECT_TRUE(endpoint.ends_with("/releases/latest/latest.json"));
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(updater["windows"], quill::Json({ { "installMode", "passive" } }));
    EXPECT_EQ(updater["macOS"], quill::Json({ { "installMode", "passive" } }));
}

TEST(ParseVersion, ReadsMajorMinorPatchOnly)
{
    EXPECT_EQ(parse_version("0.4.2").value(), (Version { 0, 4, 2 }));
    EXPECT_EQ(parse_version("10.20.30").value(), (Version { 10, 20, 30 }));
    // Each text breaks one rule: too few or too many parts, a leading zero, a non-digit, an empty
    // part, a sign or a trailing space.
    for (auto text : { "", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-beta", "1..3", "-1.2.3", "1.2.3 " }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version(text).has_value());
    }
}
