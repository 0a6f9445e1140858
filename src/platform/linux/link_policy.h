// platform/linux/link_policy.h: which link clicks in the page leave it for the system's handler.
#pragma once

#include <string_view>

namespace quill::platform {

// A click on a link in the page, as the web view reports it.
struct LinkClick {
    std::string_view uri;
    bool targets_new_window { false };   // The link has target "_blank" (the view asks for a new window).
    unsigned button { 0 };               // 1 is the left button; 0 when no mouse was involved.
    bool ctrl { false };
    bool shift { false };
    bool alt { false };
    bool meta { false };
};

// True when the click is to be cancelled in the page and its address opened with the system's
// default handler: a left click without Alt or Meta on a "_blank" link, or with Ctrl or Shift held,
// whose address uses http:, https:, mailto: or tel: (the scheme in any letter case).
bool opens_externally(LinkClick const& click);

} // namespace quill::platform
