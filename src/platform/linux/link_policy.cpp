// platform/linux/link_policy.cpp
#include "platform/linux/link_policy.h"

#include <array>
#include <cctype>
#include <string>

namespace quill::platform {

namespace {

// Decides whether a link click leaves the page: the button and modifiers are checked first, then
// the address's scheme against a fixed list.
bool has_external_scheme(std::string_view uri)
{
    auto colon = uri.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme;
    // Lowercased for the comparison, so "HTTP" matches "http"; the cast keeps tolower() from
    // getting a negative value.
    for (char c : uri.substr(0, colon))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 4> schemes { "http", "https", "mailto", "tel" };
    for (auto allowed : schemes) {
        if (scheme == allowed)
            return true;
    }
    return false;
}

} // namespace

bool opens_externally(LinkClick const& click)
{
    if (click.button != 1 || click.alt || click.meta)
        return false;
    return has_external_scheme(click.uri);
}

} // namespace quill::platform
