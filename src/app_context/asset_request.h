// app_context/asset_request.h: how a request of the web view for a path becomes an embedded file.
#pragma once

#include <string>
#include <string_view>

#include "app_context/asset_table.h"
#include "common/result.h"

namespace quill::app_context {

struct AssetResponse {
    std::string key;            // The entry that was served ("/index.html").
    Bytes bytes;                // Its unpacked content.
    std::string content_type;   // "text/html; charset=utf-8", "image/png", ...
};

// Serves a request path, the path part of the address only ("/", "/assets/index-BqE8g3Zt.js",
// "/settings/"; no query or fragment): drops one trailing "/", percent-decodes, treats an empty
// path as "index.html", and looks the path up, then the path with ".html", then the path followed
// by "/index.html", then "/index.html". Fails only when not even "/index.html" is in the table.
// Any thread.
Result<AssetResponse> resolve_asset_request(AssetProvider const& assets, std::string_view uri_path);

// The content type served for an entry path, chosen by its extension; text types carry
// "; charset=utf-8". Unknown extensions are "application/octet-stream".
std::string_view content_type_for(std::string_view path);

// Decodes "%XX" escapes (either letter case). A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

} // namespace quill::app_context
