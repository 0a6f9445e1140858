// Link interception: which clicks leave the page for the system's handler.
#include "platform/linux/link_policy.h"

#include <gtest/gtest.h>

TEST(LinkPolicy, OnlyNewWindowOrModifiedLeftClicksOnWebAddressesLeaveThePage)
{
    using quill::platform::LinkClick;
    struct Case {
        LinkClick click;
        bool external;
    };
    Case const cases[] = {
        { { .uri = "https://example.com/", .targets_new_window = true, .button = 1 }, true },
        { { .uri = "HTTP://example.com/", .targets_new_window = true, .button = 1 }, true },
        { { .uri = "mailto:help@example.com", .targets_new_window = true, .button = 1 }, true },
        { { .uri = "tel:+123", .button = 1, .ctrl = true }, true },
        { { .uri = "https://example.com/", .button = 1, .shift = true }, true },
        { { .uri = "https://example.com/", .button = 1 }, false },                                  // A plain click.
        { { .uri = "https://example.com/", .targets_new_window = true, .button = 1, .alt = true }, false },
        { { .uri = "https://example.com/", .targets_new_window = true, .button = 1, .meta = true }, false },
        { { .uri = "https://example.com/", .targets_new_window = true, .button = 2 }, false },      // Middle button.
        { { .uri = "https://example.com/", .targets_new_window = true, .button = 0 }, false },      // A script opened it.
        { { .uri = "file:///etc/passwd", .targets_new_window = true, .button = 1 }, false },
        { { .uri = "javascript:alert(1)", .button = 1, .ctrl = true }, false },
        { { .uri = "quillotrane://localhost/x", .targets_new_window = true, .button = 1 }, false },
        { { .uri = "https", .targets_new_window = true, .button = 1 }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.click.uri);
        EXPECT_EQ(quill::platform::opens_externally(c.click), c.external);
    }
}
