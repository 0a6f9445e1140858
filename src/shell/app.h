// shell/app.h: the application handle.
//
// A cheap, copyable handle to what the whole program shares: the state registry, the runtime, the
// per-user folders, the platform facilities and the event listeners. Command bodies, start-up tasks
// and flows receive it; copies refer to the same application.
#pragma once

#include <functional>
#include <memory>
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

class App {
public:
    explicit App(AppParts parts);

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
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

} // namespace quill::shell
