// When a page whose web process ended is loaded again.
#include "shell/gtk/web_window.h"

#include <gtest/gtest.h>

namespace {

using quill::platform::PageReloadPolicy;
using namespace std::chrono_literals;

// Each row lists when the page's process ended and whether each of those ends is followed by a
// reload.
TEST(PageReloadPolicy, APageThatDiesNowAndThenIsReloadedOneThatKeepsDyingIsNot)
{
    struct Case {
        char const* what;
        std::vector<std::chrono::seconds> ends;   // Since an arbitrary start.
        // One answer per end, in the same order; a row with unequal lists fails, because the
        // vectors are compared whole.
        std::vector<bool> reloads;
    };
    Case const cases[] = {
        { "one end", { 0s }, { true } },
        { "three ends within the window: the third is not reloaded", { 0s, 5s, 10s }, { true, true, false } },
        { "ends far apart are each reloaded", { 0s, 61s, 122s, 183s }, { true, true, true, true } },
        { "the window slides: the first end falls out of it", { 0s, 30s, 60s, 65s }, { true, true, true, false } },
        { "after giving up, a burst of ends stays given up", { 0s, 1s, 2s, 3s }, { true, true, false, false } },
    };
    // Fixed time points stand in for the real clock, so a row that spans 183 seconds runs at once
    // and gives the same answer on every run.
    auto const start = std::chrono::steady_clock::time_point {} + 1000h;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh policy for each row, because the answer depends on the ends the policy has
        // already been told about: in the sliding row the end at 60s is reloaded, but the one at
        // 65s follows those at 30s and 60s too closely.
        PageReloadPolicy policy;
        std::vector<bool> reloads;
        for (auto end : c.ends)
            reloads.push_back(policy.reload_after_end(start + end));
        EXPECT_EQ(reloads, c.reloads);
    }
}

} // namespace
