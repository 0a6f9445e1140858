// app_context/app_context.cpp: the compiled-in identity, main window and facility settings.
#include "app_context/app_context.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace quill::app_context {

namespace {

// Assembles the whole AppContext in memory from constants and build macros. build_app_context
// fills the configuration first and checks the development address, then makes the product record,
// icon, permissions and asset provider. parse_number serves both the version parts and the
// address's port. A refusal by one of these checks comes back as the Result's error text instead
// of a context.
constexpr std::string_view VERSION_TEXT = "0.4.2";
constexpr std::string_view DEV_URL = "http://localhost:1420/";

// The build passes the updater's settings in; these stand in when it does not.
#ifndef QUILL_UPDATER_ENDPOINT
#    define QUILL_UPDATER_ENDPOINT "https://updates.invalid/releases/latest/latest.json"
#endif
#ifndef QUILL_UPDATER_PUBKEY
#    define QUILL_UPDATER_PUBKEY ""
#endif

constexpr std::uint8_t WINDOW_ICON_RGBA[] = {
#include "app_context/icons/window_icon.inc"
};
// 32 * 32 pixels of four bytes are 4096 bytes; included data of another length stops the build.
// build_app_context repeats the 32 x 32, so both places change together.
static_assert(sizeof(WINDOW_ICON_RGBA) == 32 * 32 * 4);

Result<unsigned> parse_number(std::string_view text)
{
    unsigned value = 0;
    // from_chars takes no sign or leading space for an unsigned value and reports overflow through
    // error. It stops quietly at the first non-digit, which is why end is compared too: "3-beta"
    // reads 3 but ends early.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Semantic versions allow no leading zeros.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0'))
        return fail(fmt::format("'{}' is not a version number", text));
    return value;
}

// A development address as the build records it: http or https, a host, an optional port, a path.
Result<void> check_dev_url(std::string_view url)
{
    auto scheme_end = url.find("://");
    auto scheme = url.substr(0, scheme_end);
    if (scheme_end == std::string_view::npos || (scheme != "http" && scheme != "https"))
        return fail(fmt::format("Development address '{}' is not an http address", url));
    auto rest = url.substr(scheme_end + 3);
    auto authority = rest.substr(0, rest.find('/'));
    auto host = authority.substr(0, authority.find(':'));
    if (host.empty())
        return fail(fmt::format("Development address '{}' has no host", url));
    // A host shorter than the authority means a colon was found. "localhost:" then leaves an empty
    // port, which parse_number refuses.
    if (host.size() < authority.size())
        QUILL_TRY(parse_number(authority.substr(host.size() + 1)));
    return {};
}

Json facility_settings()
{
    return Json {
        { "shell", { { "open", true } } },
        { "updater",
            {
                { "endpoints", Json::array({ QUILL_UPDATER_ENDPOINT }) },
                { "pubkey", QUILL_UPDATER_PUBKEY },
                { "windows", { { "installMode", "passive" } } },
                { "macOS", { { "installMode", "passive" } } },
            } },
    };
}

} // namespace

Result<Version> parse_version(std::string_view text)
{
    auto first = text.find('.');
    // A missing first dot is carried over as npos, so the single test below covers both dots.
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
        return fail(fmt::format("Version '{}' is not MAJOR.MINOR.PATCH", text));
    Version version;
    version.major = QUILL_TRY(parse_number(text.substr(0, first)));
    // In "10.20.30" the dots are at 2 and 5, so this takes two characters from 3, "20".
    version.minor = QUILL_TRY(parse_number(text.substr(first + 1, second - first - 1)));
    version.patch = QUILL_TRY(parse_number(text.substr(second + 1)));
    return version;
}

Result<AppContext> build_app_context(AssetTable assets)
{
    AppContext context;
    auto& config = context.config;
    config.product_name = "Quillotrane";
    config.lower_name = "quillotrane";
    config.version = std::string(VERSION_TEXT);
    config.identifier = "com.quillotrane.desktop";
    // main_window() returns windows.front(), so the list must not be empty.
    config.windows.push_back(WindowConfig {
        .label = MAIN_WINDOW_LABEL, .url = "index.html", .title = "Quillotrane", .width = 600, .height = 700 });
    config.build = BuildConfig { .dev_url = std::string(DEV_URL), .frontend_dist = "../dist" };
    QUILL_TRY(check_dev_url(config.build.dev_url));
    config.facilities = facility_settings();

    // Copies names out of config, which must be filled by now.
    context.product = ProductInfo {
        .name = config.product_name,
        .version = QUILL_TRY(parse_version(VERSION_TEXT)),
        .authors = "you",
        .description = "Privacy-first local speech-to-text powered by Parakeet v3 technology",
        .package_name = config.lower_name,
    };
    context.window_icon = platform::RgbaImage { .width = 32, .height = 32,
        .pixels = { std::begin(WINDOW_ICON_RGBA), std::end(WINDOW_ICON_RGBA) } };
    context.permissions = PermissionSet::resolved();
    context.assets = std::make_unique<EmbeddedAssets>(assets);
    // The asset provider is a unique_ptr, so the context can only be moved, as this return does.
    return context;
}

} // namespace quill::app_context
