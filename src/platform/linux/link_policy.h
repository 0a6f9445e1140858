// platform/linux/link_policy.h: which link clicks in the page leave it for the system's handler.
//
// The window's main frame shows only the program's own pages: a click on a link to a web or mail
// address opens it with the system's default handler instead, whatever the link's target, and the
// web view refuses every other main-frame navigation away from the program's origin.
#pragma once

#include <string_view>

namespace quill::platform {

// A click on a link in the page, as the web view reports it.
struct LinkClick {
    std::string_view uri;
    unsigned button { 0 };   // 1 is the left button; 0 when no mouse was involved.
    bool alt { false };
    bool meta { false };
};

// True when the click is to be cancelled in the page and its address opened with the system's
// default handler: a left click without Alt or Meta whose address uses http:, https:, mailto: or
// tel: (the scheme in any letter case).
bool opens_externally(LinkClick const& click);

} // namespace quill::platform
