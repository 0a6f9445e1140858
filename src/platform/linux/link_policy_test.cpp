// Link interception: which clicks leave the page for the system's handler.
#include "platform/linux/link_policy.h"

#include <gtest/gtest.h>

// Runs a table of clicks through opens_externally(), covering accepted schemes, modifiers, buttons
// and addresses that must stay in the page.
TEST(LinkPolicy, LeftClicksOnWebAndMailAddressesLeaveThePageWhateverTheTarget)
{
    using quill::platform::LinkClick;
    struct Case {
        LinkClick click;
        bool external;
    };
    // The refused rows each break one condition while the rest would pass, so a failure points to
    // the check at fault. The last row, "https" with no colon, makes sure that a bare scheme name
    // is not taken for an address.
    Case const cases[] = {
        { { .uri = "https://example.com/", .button = 1 }, true },   // A plain click, no target.
        { { .uri = "HTTP://example.com/", .button = 1 }, true },
        { { .uri = "mailto:help@example.com", .button = 1 }, true },
        { { .uri = "tel:+123", .button = 1 }, true },
        { { .uri = "https://example.com/", .button = 1, .alt = true }, false },
        { { .uri = "https://example.com/", .button = 1, .meta = true }, false },
        { { .uri = "https://example.com/", .button = 2 }, false },   // Middle button.
        { { .uri = "https://example.com/", .button = 0 }, false },   // A script opened it.
        { { .uri = "file:///etc/passwd", .button = 1 }, false },
        { { .uri = "javascript:alert(1)", .button = 1 }, false },
        { { .uri = "quillotrane://localhost/x", .button = 1 }, false },
        { { .uri = "https", .button = 1 }, false },
    };
    for (auto const& c : cases) {
        // Names the address in a failure's output, since all rows share one EXPECT.
        SCOPED_TRACE(c.click.uri);
        EXPECT_EQ(quill::platform::opens_externally(c.click), c.external);
    }
}
