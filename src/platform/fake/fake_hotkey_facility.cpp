// platform/fake/fake_hotkey_facility.cpp
#include "platform/fake/fake_hotkey_facility.h"

#include <algorithm>

#include <fmt/format.h>

namespace quill::platform {

// Answers shortcut registrations from in-memory lists instead of a desktop. The setters fill lists
// of refusals and trigger texts, and register_shortcut and unregister_shortcut log each call
// before they consult those lists and change m_registered. One mutex covers the lists and the log,
// while events pass through a queue with its own lock. Names in the log are the text of
// describe_shortcut, cut before its id part.
std::string fake_shortcut_name(Shortcut const& shortcut)
{
    auto text = describe_shortcut(shortcut);
    // Without an id part, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find(" (id "));
}

Result<void> FakeHotkeyFacility::register_shortcut(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    m_calls.push_back("register " + fake_shortcut_name(shortcut));
    // A reason set by refuse_with wins over the two checks below; with several for one shortcut,
    // the first one added is used.
    for (auto const& [refused, reason] : m_refused) {
        if (refused == shortcut)
            return fail(reason);
    }
    if (std::ranges::find(m_keys_missing, shortcut) != m_keys_missing.end())
        return fail(fmt::format("Unable to register hotkey: {}", describe_shortcut(shortcut)), ErrorKind::ShortcutKeyMissing);
    // Registering a shortcut twice without giving it back is refused like one held elsewhere, so
    // m_registered holds each shortcut at most once and a single erase removes it.
    if (std::ranges::find(m_held_elsewhere, shortcut) != m_held_elsewhere.end()
        || std::ranges::find(m_registered, shortcut) != m_registered.end())
        return fail(fmt::format("HotKey already registered: {}", describe_shortcut(shortcut)), ErrorKind::ShortcutTaken);
    m_registered.push_back(shortcut);
    return {};
}

Result<void> FakeHotkeyFacility::unregister_shortcut(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    m_calls.push_back("unregister " + fake_shortcut_name(shortcut));
    // A set reason fails the call before the lookup, so the shortcut stays registered.
    if (!m_unregister_failure.empty())
        return fail("Failed to unregister hotkey: " + m_unregister_failure);
    auto found = std::ranges::find(m_registered, shortcut);
    if (found == m_registered.end())
        return fail(fmt::format("Failed to unregister hotkey: {} is not registered", describe_shortcut(shortcut)));
    m_registered.erase(found);
    return {};
}

std::optional<HotkeyEvent> FakeHotkeyFacility::try_next_event()
{
    return m_events.take();
}

std::optional<HotkeyEvent> FakeHotkeyFacility::wait_next_event()
{
    // m_mutex is not taken here: holding it through the wait would block calls that need it, such
    // as register_shortcut.
    return m_events.wait_and_take();
}

void FakeHotkeyFacility::wake()
{
    m_events.wake();
}

std::optional<std::string> FakeHotkeyFacility::desktop_trigger(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    if (std::ranges::find(m_registered, shortcut) == m_registered.end())
        return std::nullopt;
    // The first text reported for a shortcut wins; a later report_trigger does not replace it.
    for (auto const& [reported, text] : m_reported) {
        if (reported == shortcut)
            return text;
    }
    return std::nullopt;
}

void FakeHotkeyFacility::report_trigger(Shortcut const& shortcut, std::string text)
{
    std::scoped_lock lock(m_mutex);
    m_reported.emplace_back(shortcut, std::move(text));
}

void FakeHotkeyFacility::hold_elsewhere(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    // Affects later registrations only; a shortcut already in m_registered stays there.
    m_held_elsewhere.push_back(shortcut);
}

void FakeHotkeyFacility::lack_key_of(Shortcut const& shortcut)
{
    std::scoped_lock lock(m_mutex);
    m_keys_missing.push_back(shortcut);
}

void FakeHotkeyFacility::refuse_with(Shortcut const& shortcut, std::string reason)
{
    std::scoped_lock lock(m_mutex);
    m_refused.emplace_back(shortcut, std::move(reason));
}

void FakeHotkeyFacility::fail_unregister_with(std::string reason)
{
    std::scoped_lock lock(m_mutex);
    // An empty reason lets unregistering work again.
    m_unregister_failure = std::move(reason);
}

void FakeHotkeyFacility::push_event(HotkeyEvent event)
{
    m_events.push(event);
}

std::vector<std::string> FakeHotkeyFacility::calls() const
{
    std::scoped_lock lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakeHotkeyFacility::registered() const
{
    std::scoped_lock lock(m_mutex);
    std::vector<std::string> names;
    for (auto const& shortcut : m_registered)
        names.push_back(fake_shortcut_name(shortcut));
    return names;
}

std::size_t FakeHotkeyFacility::queued_events() const
{
    return m_events.size();
}

} // namespace quill::platform
