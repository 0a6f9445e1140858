// shell/app.h: the application handle.
//
// A cheap, copyable handle to what the whole program shares: the state registry, the runtime, the
// per-user folders, the platform facilities and the event listeners. Command bodies, start-up tasks
// and flows receive it; copies refer to the same application.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/facilities.h"
#include "shell/folders.h"
#include "shell/state_registry.h"

namespace quill::rt {
class Runtime;
}

namespace quill::shell {

// Receives every event the application emits. Called on the emitting thread; must not block on
// the UI thread. A listener reports a failed delivery through its result.
using EventListener = std::function<Result<void>(std::string_view event, Json const& payload)>;

struct AppParts {
    Folders folders = Folders();
    platform::Facilities facilities;
    std::shared_ptr<rt::Runtime> runtime;   // Created for the application when null.
};

class WeakApp;

class App {
public:
    explicit App(AppParts parts);

    // A handle that does not keep the application alive, for callbacks that the application's own
    // facilities hold (a tray handler keeping a strong handle would never let it go).
    WeakApp weak() const;

    // Sends an event to every listener (no window is targeted). All listeners are tried; the first
    // failure is returned, and callers are free to drop it.
    Result<void> emit(std::string_view event, Json const& payload) const;

    // Adds a listener; the id removes it again.
    int listen(EventListener listener) const;
    void unlisten(int id) const;

    StateRegistry& state() const;
    rt::Runtime& runtime() const;
    Folders const& folders() const;
    platform::Facilities const& facilities() const;

private:
    friend class WeakApp;
    struct Inner;
    explicit App(std::shared_ptr<Inner> inner);
    std::shared_ptr<Inner> m_inner;
};

class WeakApp {
public:
    // The application, or none once it is gone.
    std::optional<App> lock() const;

private:
    friend class App;
    std::weak_ptr<App::Inner> m_inner;
};

} // namespace quill::shell
