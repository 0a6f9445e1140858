// shell/app.cpp: the application handle and its event fan-out.
#include "shell/app.h"

#include <mutex>
#include <utility>
#include <vector>

#include "shell/runtime.h"

namespace quill::shell {

// Each App holds a shared pointer to one Inner, so even const methods change state that other
// copies see. WeakApp points to the same block without owning it, and lock gives an App back only
// while some strong handle survives. listen and unlisten edit the listener list under its mutex;
// emit copies the list under that mutex and makes its calls after releasing it.
struct App::Inner {
    Folders folders;
    platform::Facilities facilities;
    std::shared_ptr<rt::Runtime> runtime;
    StateRegistry state;

    // -- Guarded by listeners_mutex.
    std::mutex listeners_mutex;
    std::vector<std::pair<int, std::shared_ptr<EventListener>>> listeners;
    int next_listener_id { 1 };
};

App::App(AppParts parts)
    : m_inner(std::make_shared<Inner>())
{
    m_inner->folders = std::move(parts.folders);
    m_inner->facilities = std::move(parts.facilities);
    // A null runtime is replaced here, which is why runtime() can dereference the pointer without
    // a check.
    m_inner->runtime = parts.runtime ? std::move(parts.runtime) : std::make_shared<rt::Runtime>("quill-rt");
}

App::App(std::shared_ptr<Inner> inner)
    : m_inner(std::move(inner))
{
}

WeakApp App::weak() const
{
    WeakApp weak;
    weak.m_inner = m_inner;
    return weak;
}

std::optional<App> WeakApp::lock() const
{
    if (auto inner = m_inner.lock())
        return App(std::move(inner));
    return std::nullopt;
}

Result<void> App::emit(std::string_view event, Json const& payload) const
{
    // The copied pointers keep each listener alive for this round, so one removed meanwhile by
    // unlisten can still be called once more.
    std::vector<std::shared_ptr<EventListener>> listeners;
    {
        std::scoped_lock lock(m_inner->listeners_mutex);
        for (auto const& entry : m_inner->listeners)
            listeners.push_back(entry.second);
    }
    // Listeners run outside the lock: one may add or remove listeners.
    Result<void> outcome {};
    for (auto const& listener : listeners) {
        auto delivered = (*listener)(event, payload);
        if (!delivered && outcome)
            outcome = std::move(delivered);
    }
    return outcome;
}

int App::listen(EventListener listener) const
{
    std::scoped_lock lock(m_inner->listeners_mutex);
    // Ids count up from 1 and a removal gives none back, so a stale id does not match a later
    // listener.
    int id = m_inner->next_listener_id++;
    m_inner->listeners.emplace_back(id, std::make_shared<EventListener>(std::move(listener)));
    return id;
}

void App::unlisten(int id) const
{
    std::scoped_lock lock(m_inner->listeners_mutex);
    // An id that is unknown or already removed matches no entry and changes nothing.
    std::erase_if(m_inner->listeners, [id](auto const& entry) { return entry.first == id; });
}

StateRegistry& App::state() const { return m_inner->state; }
rt::Runtime& App::runtime() const { return *m_inner->runtime; }
Folders const& App::folders() const { return m_inner->folders; }
platform::Facilities const& App::facilities() const { return m_inner->facilities; }

} // namespace quill::shell
