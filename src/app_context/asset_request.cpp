// app_context/asset_request.cpp: the serving rules for the web view's requests.
#include "app_context/asset_request.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace quill::app_context {

namespace {

// Turns a request path into a table key and its bytes. resolve_asset_request trims and decodes the
// path, tries up to four keys in order and labels the hit through content_type_for. No state is
// kept between calls.
constexpr std::string_view PAGE = "/index.html";

// Matching is case-sensitive, and no extension here ends with another, so the order does not
// matter.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CONTENT_TYPES { {
    { ".html", "text/html; charset=utf-8" },
    { ".js", "text/javascript; charset=utf-8" },
    { ".css", "text/css; charset=utf-8" },
    { ".png", "image/png" },
    { ".woff2", "font/woff2" },
} };

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Zero is a valid digit, so failure needs a negative value.
    return -1;
}

} // namespace

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%4" fails this test and is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2D" gives 2 * 16 + 13 = 45, a hyphen. Output is not decoded again, so "%252D"
                // ends as "%2D".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // Only the "%" of a bad escape is copied; the next character is examined afresh, so "%%41"
        // becomes "%A".
        out += text[i];
    }
    return out;
}

std::string_view content_type_for(std::string_view path)
{
    for (auto const& [extension, type] : CONTENT_TYPES) {
        if (path.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

Result<AssetResponse> resolve_asset_request(AssetProvider const& assets, std::string_view uri_path)
{
    // Trimming comes before decoding, so a final "%2F" is not dropped here.
    if (uri_path.ends_with('/'))
        uri_path.remove_suffix(1);
    std::string path = percent_decode(uri_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // Keys carry a leading "/". The decoded path only ever selects a key, so "..", NUL or any
    // other byte in it can at worst miss and fall back to the page.
    std::string const candidates[] = { "/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string(PAGE) };
    for (auto const& key : candidates) {
        // The type follows the key that hit, not the request: a missing ".js" path gets the page
        // as HTML.
        if (auto bytes = assets.get(key))
            return AssetResponse { key, std::move(*bytes), std::string(content_type_for(key)) };
    }
    return fail(fmt::format("Front-end file '{}' not found, and neither is '{}'", uri_path, PAGE));
}

} // namespace quill::app_context
