// The facility against the real X server of the headless desktop; presses come through XTest, the
// way xdotool sends them. Skipped without a display.
#include "platform/linux/x11_hotkey_facility.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/desktop_keymap.h"
#include "fixtures/thread_wakeups.h"

// After the test framework: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quill::platform {
namespace {

using namespace std::chrono_literals;
using State = HotkeyEvent::State;

// A keyboard of the test's own: its own X connection, sending key events through XTest. It is a US
// board: a key is named by the symbol it types under the layout active when the keyboard was made
// (the desktop's "us"), and stays that physical key when a test switches layouts.
class TestKeyboard {
public:
    TestKeyboard()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(m_display, &min_code, &max_code);
        for (int code = min_code; code <= max_code; ++code) {
            for (int level = 0; level < 2; ++level) {
                KeySym const sym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(code), 0, level);
                if (sym != NoSymbol)
                    m_us_keys.emplace(sym, static_cast<KeyCode>(code));   // The lowest key that types it.
            }
        }
    }
    ~TestKeyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ready() const { return m_display != nullptr; }
    // The key that types sym on a US board, or 0.
    KeyCode key(KeySym sym) const
    {
        auto const found = m_us_keys.find(sym);
        return found == m_us_keys.end() ? 0 : found->second;
    }

    void down(KeySym sym) { send(sym, true); }
    void up(KeySym sym) { send(sym, false); }
    // Presses the keys in order and lets go of them in reverse order.
    void tap(std::vector<KeySym> const& keys)
    {
        for (auto sym : keys)
            down(sym);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            up(*it);
    }
    // Switches a lock key (CapsLock, NumLock) by tapping it.
    void toggle(KeySym sym) { tap({ sym }); }
    bool lock_on(char const* name)
    {
        Bool on = False;
        XkbGetNamedIndicator(m_display, XInternAtom(m_display, name, False), nullptr, &on, nullptr, nullptr);
        return on == True;
    }

private:
    void send(KeySym sym, bool press)
    {
        ASSERT_NE(key(sym), 0) << "a US board has a key for " << XKeysymToString(sym);
        XTestFakeKeyEvent(m_display, key(sym), press ? True : False, CurrentTime);
        XSync(m_display, False);
    }

    Display* m_display;
    std::map<KeySym, KeyCode> m_us_keys;
};

// Every event that arrives within `wait`, taken as the listener takes them.
std::vector<std::pair<std::uint32_t, State>> events_within(HotkeyFacility& facility, std::chrono::milliseconds wait)
{
    std::vector<std::pair<std::uint32_t, State>> events;
    auto const end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        while (auto event = facility.try_next_event())
            events.emplace_back(event->id, event->state);
        std::this_thread::sleep_for(10ms);
    }
    return events;
}

Shortcut shortcut(char const* text) { return parse_shortcut(text).value(); }

// A thread that waits for the facility's events as the listener does, from its making until it goes.
class Waiter {
public:
    explicit Waiter(HotkeyFacility& facility)
        : m_facility(facility)
        , m_thread([this] { run(); })
    {
        while (m_tid == 0)
            std::this_thread::yield();
    }
    ~Waiter()
    {
        m_done = true;
        m_facility.wake();
        m_thread.join();   // A wake that did not end the wait hangs here.
    }
    pid_t tid() const { return m_tid; }
    // Every event the thread got within `wait`, and forgets them.
    std::vector<std::pair<std::uint32_t, HotkeyEvent::State>> events_within(std::chrono::milliseconds wait)
    {
        std::this_thread::sleep_for(wait);
        std::scoped_lock lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    void run()
    {
        m_tid = ::gettid();
        while (!m_done) {
            if (auto event = m_facility.wait_next_event()) {
                std::scoped_lock lock(m_mutex);
                m_events.emplace_back(event->id, event->state);
            }
        }
    }

    HotkeyFacility& m_facility;
    std::atomic<bool> m_done { false };
    std::atomic<pid_t> m_tid { 0 };
    std::mutex m_mutex;
    std::vector<std::pair<std::uint32_t, HotkeyEvent::State>> m_events;
    std::thread m_thread;   // Last: starts once the rest is made.
};

class X11HotkeyFacilityTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !keyboard.ready())
            GTEST_SKIP() << "needs an X display (run under scripts/headless-desktop.sh)";
        facility = X11HotkeyFacility::create();
    }

    TestKeyboard keyboard;
    std::shared_ptr<X11HotkeyFacility> facility;
};

TEST_F(X11HotkeyFacilityTest, AGrabbedShortcutGivesOnePressAndOneReleaseWhateverTheLockKeysSay)
{
    auto const ctrl_space = shortcut("CTRL+Space");
    ASSERT_TRUE(facility->register_shortcut(ctrl_space)) << "the desktop's Ctrl+Space is free";
    std::vector<std::pair<std::uint32_t, State>> const one_tap = { { ctrl_space.id(), State::Pressed }, { ctrl_space.id(), State::Released } };

    keyboard.tap({ XK_Control_L, XK_space });
    EXPECT_EQ(events_within(*facility, 300ms), one_tap);

    // CapsLock on, then NumLock on as well, then CapsLock off again: NumLock alone.
    for (KeySym lock : { XK_Caps_Lock, XK_Num_Lock, XK_Caps_Lock }) {
        keyboard.toggle(lock);
        keyboard.tap({ XK_Control_L, XK_space });
        EXPECT_EQ(events_within(*facility, 300ms), one_tap) << "after switching " << XKeysymToString(lock);
    }
    keyboard.toggle(XK_Num_Lock);
    EXPECT_FALSE(keyboard.lock_on("Caps Lock"));
    EXPECT_FALSE(keyboard.lock_on("Num Lock"));

    // Other modifiers, or the key alone, are not this shortcut.
    keyboard.tap({ XK_Control_L, XK_Shift_L, XK_space });
    keyboard.tap({ XK_space });
    EXPECT_THAT(events_within(*facility, 300ms), testing::IsEmpty());
}

TEST_F(X11HotkeyFacilityTest, AWaitingThreadSleepsUntilAPressAndGetsShortcutsRegisteredWhileItWaits)
{
    auto const ctrl_space = shortcut("CTRL+Space");
    ASSERT_TRUE(facility->register_shortcut(ctrl_space));
    Waiter waiter(*facility);
    std::this_thread::sleep_for(100ms);
    auto const before = fixtures::thread_context_switches(waiter.tid());
    std::this_thread::sleep_for(1s);
    // Each wake-up is one switch: a waiter that looked every few milliseconds would show ~100.
    EXPECT_LE(fixtures::thread_context_switches(waiter.tid()) - before, 5u) << "wake-ups of the waiter in a second at rest";

    keyboard.tap({ XK_Control_L, XK_space });
    std::vector<std::pair<std::uint32_t, State>> const one_tap = { { ctrl_space.id(), State::Pressed }, { ctrl_space.id(), State::Released } };
    EXPECT_EQ(waiter.events_within(300ms), one_tap);

    // Registered and given back from another thread, with keys pressed in between.
    auto const letter = shortcut("CTRL+SHIFT+KeyJ");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        keyboard.tap({ XK_Control_L, XK_space });
        ASSERT_TRUE(facility->register_shortcut(letter));
        keyboard.tap({ XK_Control_L, XK_Shift_L, XK_j });
        std::vector<std::pair<std::uint32_t, State>> const both = { { ctrl_space.id(), State::Pressed },
            { ctrl_space.id(), State::Released }, { letter.id(), State::Pressed }, { letter.id(), State::Released } };
        EXPECT_EQ(waiter.events_within(300ms), both);
        ASSERT_TRUE(facility->unregister_shortcut(letter));
    }
}

TEST(X11HotkeyFacilityWaking, AWakeEndsTheWaitInProgressOrTheNextOneWithoutAnEvent)
{
    for (auto const& display : { std::optional<std::string>(), std::optional<std::string>(std::string()) }) {
        SCOPED_TRACE(display ? "without a display" : "on the desktop's display, if any");
        auto facility = X11HotkeyFacility::create(display);
        facility->wake();   // Before the wait began.
        EXPECT_FALSE(facility->wait_next_event());
        std::thread later([&] {
            std::this_thread::sleep_for(100ms);
            facility->wake();
        });
        EXPECT_FALSE(facility->wait_next_event()) << "ended by the wake during the wait";
        later.join();
    }
}

TEST_F(X11HotkeyFacilityTest, HoldingTheKeysDownGivesOnePressHoweverLongTheyAreHeld)
{
    auto const hotkey = shortcut("CTRL+ALT+KeyK");
    ASSERT_TRUE(facility->register_shortcut(hotkey));
    keyboard.down(XK_Control_L);
    keyboard.down(XK_Alt_L);
    keyboard.down(XK_k);
    keyboard.down(XK_k);   // Presses of a key that is still down, as a held key repeats.
    keyboard.down(XK_k);
    std::this_thread::sleep_for(900ms);   // Past the server's auto-repeat delay.
    // Ctrl first: the release still belongs to the shortcut.
    keyboard.up(XK_Control_L);
    keyboard.up(XK_k);
    keyboard.up(XK_Alt_L);
    std::vector<std::pair<std::uint32_t, State>> const expected = { { hotkey.id(), State::Pressed }, { hotkey.id(), State::Released } };
    EXPECT_EQ(events_within(*facility, 300ms), expected);
}

TEST_F(X11HotkeyFacilityTest, AShortcutAnotherClientHoldsIsReportedAsTakenAndTheHolderKeepsIt)
{
    auto const hotkey = shortcut("CTRL+SHIFT+KeyJ");
    ASSERT_TRUE(facility->register_shortcut(hotkey));

    auto other = X11HotkeyFacility::create();   // A connection of its own, as another program has.
    auto refused = other->register_shortcut(shortcut("ctrl+shift+j"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HotKey already registered: " + describe_shortcut(hotkey));

    keyboard.tap({ XK_Control_L, XK_Shift_L, XK_j });
    EXPECT_EQ(events_within(*facility, 300ms).size(), 2u);
    EXPECT_THAT(events_within(*other, 50ms), testing::IsEmpty());

    // Given back, the other client may have it.
    ASSERT_TRUE(facility->unregister_shortcut(hotkey));
    ASSERT_TRUE(other->register_shortcut(hotkey)) << "the refused attempt left no grab of its own behind";
    keyboard.tap({ XK_Control_L, XK_Shift_L, XK_j });
    EXPECT_EQ(events_within(*other, 300ms).size(), 2u);
    EXPECT_THAT(events_within(*facility, 50ms), testing::IsEmpty());
}

TEST_F(X11HotkeyFacilityTest, RegisteringTwiceAndUnregisteringWhatIsNotHeldAreRefused)
{
    auto const hotkey = shortcut("SUPER+F5");
    ASSERT_TRUE(facility->register_shortcut(hotkey));
    EXPECT_EQ(facility->register_shortcut(hotkey).error(), "HotKey already registered: " + describe_shortcut(hotkey));
    ASSERT_TRUE(facility->unregister_shortcut(hotkey));
    auto again = facility->unregister_shortcut(hotkey);
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error(), testing::StartsWith("Failed to unregister hotkey: SUPER+F5"));
}

TEST_F(X11HotkeyFacilityTest, KeypadMediaAndVolumeKeysAreGrabbedByTheirOwnKeys)
{
    for (auto const* text : { "CTRL+Numpad7", "ALT+NumpadAdd", "SHIFT+AudioVolumeUp", "CTRL+MediaPlayPause", "CTRL+Backquote" }) {
        SCOPED_TRACE(text);
        auto registered = facility->register_shortcut(shortcut(text));
        ASSERT_TRUE(registered) << registered.error();
    }
    keyboard.tap({ XK_Control_L, XK_KP_Home });   // Keypad 7 with NumLock off.
    keyboard.tap({ XK_Alt_L, XK_KP_Add });
    auto const events = events_within(*facility, 300ms);
    std::vector<std::pair<std::uint32_t, State>> const expected = {
        { shortcut("CTRL+Numpad7").id(), State::Pressed }, { shortcut("CTRL+Numpad7").id(), State::Released },
        { shortcut("ALT+NumpadAdd").id(), State::Pressed }, { shortcut("ALT+NumpadAdd").id(), State::Released },
    };
    EXPECT_EQ(events, expected);
}

using Events = std::vector<std::pair<std::uint32_t, State>>;
Events one_tap_of(Shortcut const& hotkey) { return { { hotkey.id(), State::Pressed }, { hotkey.id(), State::Released } }; }

// Lets the facility see what the desktop did (a keymap change) before keys are pressed.
void settle(HotkeyFacility& facility) { EXPECT_THAT(events_within(facility, 200ms), testing::IsEmpty()); }

class X11KeymapChangeTest : public X11HotkeyFacilityTest {
protected:
    std::optional<fixtures::DesktopKeymap> keymap;
    void SetUp() override
    {
        X11HotkeyFacilityTest::SetUp();
        if (!IsSkipped())
            keymap.emplace();
    }
};

// The page writes a shortcut in physical key codes: "KeyZ" is the key at the Z position of a US
// board, whatever the layout types on it.
TEST_F(X11KeymapChangeTest, AShortcutIsItsPhysicalKeyWhicheverLayoutIsActiveWhenItIsRegistered)
{
    struct Case {
        char const* layout;
        char const* text;
        std::vector<KeySym> keys;    // The shortcut's keys on a US board.
        std::vector<KeySym> decoy;   // The US key on which this layout types the shortcut's character.
    };
    Case const cases[] = {
        { "de", "CTRL+KeyZ", { XK_Control_L, XK_z }, { XK_Control_L, XK_y } },
        { "ru", "CTRL+SHIFT+KeyK", { XK_Control_L, XK_Shift_L, XK_k }, {} },   // No Latin letters at all.
        { "fr", "ALT+KeyQ", { XK_Alt_L, XK_q }, { XK_Alt_L, XK_a } },
        { "fr", "CTRL+Semicolon", { XK_Control_L, XK_semicolon }, { XK_Control_L, XK_comma } },
        { "us", "CTRL+KeyZ", { XK_Control_L, XK_z }, { XK_Control_L, XK_y } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.text);
        ASSERT_TRUE(keymap->set_layout(c.layout));
        auto started = X11HotkeyFacility::create();   // As a program started under this layout.
        auto const hotkey = shortcut(c.text);
        auto registered = started->register_shortcut(hotkey);
        if (!registered) {
            ADD_FAILURE() << registered.error();
            continue;
        }
        keyboard.tap(c.keys);
        EXPECT_EQ(events_within(*started, 300ms), one_tap_of(hotkey));
        if (!c.decoy.empty()) {
            keyboard.tap(c.decoy);
            EXPECT_THAT(events_within(*started, 300ms), testing::IsEmpty()) << "the key that only types the character";
        }
    }
}

TEST_F(X11KeymapChangeTest, AShortcutKeepsItsPhysicalKeyWhenTheLayoutChangesAfterwards)
{
    auto const letter = shortcut("CTRL+SHIFT+KeyK");
    auto const space = shortcut("CTRL+Space");
    ASSERT_TRUE(facility->register_shortcut(letter));
    ASSERT_TRUE(facility->register_shortcut(space));
    for (char const* layout : { "de", "ru", "us" }) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(keymap->set_layout(layout));
        settle(*facility);
        keyboard.tap({ XK_Control_L, XK_Shift_L, XK_k });
        EXPECT_EQ(events_within(*facility, 300ms), one_tap_of(letter));
        keyboard.toggle(XK_Num_Lock);
        keyboard.tap({ XK_Control_L, XK_space });
        keyboard.toggle(XK_Num_Lock);
        EXPECT_EQ(events_within(*facility, 300ms), one_tap_of(space)) << "with NumLock on";
    }
}

// A keymap that puts NumLock, Alt or Super on another modifier bit than the one at start: the
// shortcuts registered before and after the change both work, with NumLock on as well.
TEST_F(X11KeymapChangeTest, ShortcutsFollowTheModifierMapWhenAKeymapChangeMovesAModifier)
{
    struct Case {
        char const* moved;
        char const* from;   // The keymap's text for the modifier's bit, and what the change makes of it.
        char const* to;
        char const* before;   // Registered before the change, and after it.
        char const* after;
        std::vector<KeySym> before_keys;
        std::vector<KeySym> after_keys;
    };
    Case const cases[] = {
        { "NumLock", "modifier_map Mod2 ", "modifier_map Mod3 ", "CTRL+Space", "CTRL+SHIFT+KeyJ",
            { XK_Control_L, XK_space }, { XK_Control_L, XK_Shift_L, XK_j } },
        { "Alt", "modifier_map Mod1 ", "modifier_map Mod3 ", "ALT+KeyK", "ALT+SHIFT+F7",
            { XK_Alt_L, XK_k }, { XK_Alt_L, XK_Shift_L, XK_F7 } },
        { "Super", "modifier_map Mod4 ", "modifier_map Mod3 ", "SUPER+F5", "SUPER+Digit4",
            { XK_Super_L, XK_F5 }, { XK_Super_L, XK_4 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.moved) + " moved to Mod3");
        auto const before = shortcut(c.before);
        auto const after = shortcut(c.after);
        ASSERT_TRUE(facility->register_shortcut(before));
        ASSERT_TRUE(keymap->load_edited(c.from, c.to));
        settle(*facility);
        ASSERT_TRUE(facility->register_shortcut(after));

        for (bool numlock : { false, true }) {
            SCOPED_TRACE(numlock ? "NumLock on" : "NumLock off");
            if (numlock)
                keyboard.toggle(XK_Num_Lock);
            EXPECT_EQ(keyboard.lock_on("Num Lock"), numlock);
            keyboard.tap(c.before_keys);
            EXPECT_EQ(events_within(*facility, 300ms), one_tap_of(before));
            keyboard.tap(c.after_keys);
            EXPECT_EQ(events_within(*facility, 300ms), one_tap_of(after));
            if (numlock)
                keyboard.toggle(XK_Num_Lock);
        }
        ASSERT_TRUE(facility->unregister_shortcut(before));
        ASSERT_TRUE(facility->unregister_shortcut(after));
        ASSERT_TRUE(keymap->restore());
        settle(*facility);
    }
}

// While a thread waits, nothing else reads the connection: the waiter itself follows the change
// before the keys are pressed, or NumLock on its new bit would miss the grabs.
TEST_F(X11KeymapChangeTest, AWaitingThreadFollowsAKeymapChangeThatMovesNumLock)
{
    auto const hotkey = shortcut("CTRL+Space");
    ASSERT_TRUE(facility->register_shortcut(hotkey));
    {
        Waiter waiter(*facility);
        ASSERT_TRUE(keymap->load_edited("modifier_map Mod2 ", "modifier_map Mod3 "));
        std::this_thread::sleep_for(300ms);
        keyboard.toggle(XK_Num_Lock);
        EXPECT_TRUE(keyboard.lock_on("Num Lock"));
        keyboard.tap({ XK_Control_L, XK_space });
        keyboard.toggle(XK_Num_Lock);
        EXPECT_EQ(waiter.events_within(300ms), one_tap_of(hotkey)) << "with NumLock on Mod3";
    }
    ASSERT_TRUE(keymap->restore());
    settle(*facility);
}

TEST(X11HotkeyFacilityWithoutDisplay, IsMadeAndRefusesEveryRegistrationWithTheReason)
{
    auto facility = X11HotkeyFacility::create(std::string());
    auto refused = facility->register_shortcut(parse_shortcut("CTRL+Space").value());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::HasSubstr("DISPLAY is not set"));
    EXPECT_FALSE(facility->try_next_event());

    auto unreachable = X11HotkeyFacility::create(std::string(":4711"));
    EXPECT_THAT(unreachable->register_shortcut(parse_shortcut("CTRL+Space").value()).error(),
        testing::HasSubstr("Cannot open the X11 display \":4711\""));
}

} // namespace
} // namespace quill::platform
