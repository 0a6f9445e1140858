// Tray handlers: which menu items and icon events bring the window forward, quit or report.
#include "main/tray_handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "platform/fake/fake_facilities.h"

using quill::platform::TrayIconEvent;
using Strings = std::vector<std::string>;

namespace {

// Feeds menu ids and icon events to the tray handlers and compares the requests that the fake
// windows and lifecycle recorded. SHOWN is the full sequence for bringing the window forward, and
// its order counts because whole lists are compared. The table tests build new fakes for each row,
// so one row's requests cannot appear in the next.
Strings const SHOWN { "show:main", "unminimize:main", "focus:main" };

struct TrayHandlers : testing::Test {
    quill::platform::FakeFacilities fakes;
    // Initialized from fakes, which therefore has to be declared above it.
    quill::shell::App app { quill::shell::AppParts { .facilities = fakes.bundle() } };
    int reports { 0 };
    quill::SendErrorLog send_log = [this](quill::shell::App const&) -> quill::Result<void> {
        ++reports;
        return {};
    };
};

} // namespace

TEST_F(TrayHandlers, MenuItemsActByTheirExactId)
{
    struct Case {
        std::string id;
        Strings window_requests;
        std::vector<int> exits;
        int reports;
    };
    // The last three rows show that matching is exact: a capital letter, a trailing space or an
    // empty id does nothing.
    Case const cases[] = {
        { "open", SHOWN, {}, 0 },
        { "quit", {}, { 0 }, 0 },
        { "send-log", {}, {}, 1 },
        { "Quit", {}, {}, 0 },
        { "open ", {}, {}, 0 },
        { "", {}, {}, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        quill::platform::FakeFacilities fresh;
        quill::shell::App fresh_app(quill::shell::AppParts { .facilities = fresh.bundle() });
        // The counter belongs to the fixture and outlives a row, unlike the fakes, so it is reset
        // by hand.
        reports = 0;
        quill::on_tray_menu_event(fresh_app, c.id, send_log);
        EXPECT_EQ(fresh.windows->requests(), c.window_requests);
        EXPECT_EQ(fresh.lifecycle->exits(), c.exits);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST_F(TrayHandlers, AFailedReportOnlyLeavesAWarning)
{
    // Capturing has to begin before the handler runs, or its warning would be missed.
    quill::fixtures::LogCapture log;
    quill::on_tray_menu_event(app, "send-log", [](quill::shell::App const&) -> quill::Result<void> {
        return quill::fail("No mail client");
    });
    EXPECT_THAT(log.text(), testing::HasSubstr("Failed to open log report: No mail client"));
    EXPECT_TRUE(fakes.lifecycle->exits().empty());
}

TEST_F(TrayHandlers, OnlyALeftClickReleasedOnTheIconShowsTheWindow)
{
    using K = TrayIconEvent::Kind;
    using B = TrayIconEvent::Button;
    using S = TrayIconEvent::ButtonState;
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    // Each row after the first differs from it in a single field, so a failing row points to the
    // condition that was not checked.
    Case const cases[] = {
        { { K::Click, B::Left, S::Up }, true },
        { { K::Click, B::Left, S::Down }, false },
        { { K::Click, B::Right, S::Up }, false },
        { { K::Click, B::Middle, S::Up }, false },
        { { K::DoubleClick, B::Left, S::Up }, false },
        { { K::Enter, B::Left, S::Up }, false },
        { { K::Move, B::Left, S::Up }, false },
        { { K::Leave, B::Left, S::Up }, false },
    };
    for (auto const& c : cases) {
        quill::platform::FakeFacilities fresh;
        quill::shell::App fresh_app(quill::shell::AppParts { .facilities = fresh.bundle() });
        quill::on_tray_icon_event(fresh_app, c.event);
        EXPECT_EQ(fresh.windows->requests(), c.shows ? SHOWN : Strings {});
    }
}

TEST(ShowMainWindow, DoesNothingWithoutAMainWindow)
{
    quill::platform::FakeFacilities fakes;
    // Replaced before bundle() is called, so that the application is given this fake, which knows
    // "settings" but not "main".
    fakes.windows = std::make_shared<quill::platform::FakeWindows>(Strings { "settings" });
    quill::shell::App app(quill::shell::AppParts { .facilities = fakes.bundle() });
    quill::show_main_window(app);
    EXPECT_TRUE(fakes.windows->requests().empty());
}
