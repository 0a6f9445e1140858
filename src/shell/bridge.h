// shell/bridge.h: the page <-> native bridge, without any toolkit.
//
// The page posts one JSON text per call, {id, cmd, args}. The bridge checks where it came from,
// reads it, checks shell calls ("plugin:<group>|<command>") against the permission set and hands
// the program's own commands to the command handler. Answers and events go back to the page through
// one ordered queue that is drained on the UI thread, so an event never overtakes an answer queued
// before it, whatever thread either came from. The page receives
//   {id, ok: true, value}   {id, ok: false, error: "text"}   {event: "name", payload}
// through one page function, window.__QUILL_IPC__.__receive.
//
// The toolkit side (platform/linux/main_window.cpp) feeds page messages and page-load commits in
// and supplies the two things the bridge cannot do itself: run a script in the page and post work
// to the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"
#include "common/result.h"
#include "shell/app.h"
#include "shell/call.h"

namespace quill::shell {

// The program's own scheme and the host under which the embedded files are served. A host is part
// of the address so that absolute paths in the page ("/assets/...") resolve.
inline constexpr std::string_view APP_SCHEME = "quillotrane";
inline constexpr std::string_view APP_HOST = "localhost";

// The address of an application path: "index.html" -> "quillotrane://localhost/index.html".
std::string app_page_url(std::string_view path);

// True when uri is a page of the program's own scheme and host (exact, case-sensitive).
bool is_app_page(std::string_view uri);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

struct BridgeRequest {
    std::uint64_t id { 0 };
    std::string cmd;
    Json args = Json::object();
};

// Why a page message could not be read. With an id the page is told; without one the message is
// dropped, since no answer could be matched to a call.
struct BridgeMessageError {
    std::optional<std::uint64_t> id;
    std::string message;
};

// Reads one page message. The id must be a non-negative integer no larger than the page's largest
// exact integer (2^53 - 1), cmd a non-empty text, args an object (absent or null: an empty object).
Result<BridgeRequest, BridgeMessageError> parse_bridge_message(std::string_view raw);

// The JSON texts the page receives. Both are pure ASCII (everything else is escaped), so a script
// can quote them with escapes for quotes, backslashes and line ends alone.
std::string answer_message(std::uint64_t id, Result<Json> const& outcome);
// answer_message of a success whose value is already written as JSON text (ASCII only), made in
// the text's own buffer.
std::string answer_text_message(std::uint64_t id, std::string json_text);
std::string event_message(std::string_view event, Json const& payload);

// The script that hands one message (a JSON text) to the page's receiver, which gets the value
// JSON.parse reads from it; the script does nothing on a page without a receiver.
std::string receive_script(std::string_view message);
// receive_script made in the message's own buffer.
void make_receive_script(std::string& message);

// The argument texts of shell calls, worded like those of the program's own commands.
std::string missing_key_error(std::string_view cmd, std::string_view key);
std::string invalid_arg_error(std::string_view cmd, std::string_view key, std::string_view reason);

// Event names the page may listen to: non-empty, letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// The page's event subscriptions. UI thread only.
class ListenerRegistry {
public:
    // A new subscription; ids start at 1 and are never reused within a run.
    std::uint64_t add(std::string event);
    // False when there was no such id.
    bool remove(std::uint64_t id);
    bool has_listener(std::string_view event) const;
    std::size_t size() const { return m_listeners.size(); }
    void clear() { m_listeners.clear(); }

private:
    std::map<std::uint64_t, std::string> m_listeners;
    std::uint64_t m_next_id { 1 };
};

// Work handed to the UI thread. It must run later, never inside the call that posts it.
using PostToUi = std::function<void(std::function<void()>)>;

// Items for the page, delivered on the UI thread in the order they were pushed. Any thread pushes.
template <typename Item>
class OrderedQueue {
public:
    using Deliver = std::function<void(Item&)>;

    OrderedQueue(PostToUi post, Deliver deliver)
        : m_state(std::make_shared<State>())
    {
        m_state->post = std::move(post);
        m_state->deliver = std::move(deliver);
    }

    // Queues item and makes sure one drain is scheduled. Any thread.
    void push(Item item)
    {
        bool schedule = false;
        {
            std::scoped_lock lock(m_state->mutex);
            m_state->items.push_back(std::move(item));
            schedule = !std::exchange(m_state->drain_scheduled, true);
        }
        // Posting happens outside the lock: the UI thread may be draining right now.
        if (schedule)
            m_state->post([weak = std::weak_ptr<State>(m_state)] {
                if (auto state = weak.lock())
                    drain(*state);
            });
    }

private:
    struct State {
        PostToUi post;
        Deliver deliver;
        // -- Guarded by mutex.
        std::mutex mutex;
        std::deque<Item> items;
        bool drain_scheduled { false };
    };

    static void drain(State& state)
    {
        std::deque<Item> batch;
        {
            std::scoped_lock lock(state.mutex);
            batch.swap(state.items);
            state.drain_scheduled = false;
        }
        // Items pushed while this batch is delivered schedule a drain of their own, after it.
        for (auto& item : batch)
            state.deliver(item);
    }

    std::shared_ptr<State> m_state;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    // Succeeds when the page may make this call (see app_context::PermissionSet::check).
    using PermissionCheck = std::function<Result<void>(std::string_view cmd, std::string_view window_label, bool local_page)>;
    // Takes a call of the program's own commands; false when the name is unknown (the bridge then
    // rejects it with "Command {} not found"). UI thread.
    using CommandHandler = std::function<bool(Call&)>;
    // Runs a script in the page's main world. UI thread.
    using Evaluate = std::function<void(std::string const& script)>;
    // Answers one shell call, at once or later from any thread. UI thread.
    using ShellCall = std::function<void(Json const& args, Responder responder)>;

    struct Config {
        std::string window_label;
        PermissionCheck permission_check;
        CommandHandler command_handler;
        Evaluate evaluate;
        PostToUi post_to_ui;
        // Told after page_committed has reset the bridge (the program resets page-held state). UI thread.
        std::function<void()> on_page_committed;
    };

    static std::shared_ptr<Bridge> create(Config config);

    // Adds the handler of one shell call ("plugin:window|is_focused"). A shell call that passes the
    // permission check but has no handler is rejected as not supported on this platform. UI thread,
    // before the first page message.
    void add_shell_call(std::string wire_name, ShellCall handler);

    // One message posted by the page whose address is page_uri. Messages from any page but the
    // program's own are dropped unread. UI thread.
    void receive(std::string_view raw, std::string_view page_uri);

    // A new page has committed: its subscriptions start empty and answers still due to the old page
    // are dropped. UI thread.
    void page_committed();

    // Queues an event for the page; it is delivered when the page listens to it then. Any thread.
    void send_event(std::string_view event, Json const& payload);

    // A listener for App::listen that forwards every application event to send_event.
    EventListener app_listener();

    // For tests and diagnostics. UI thread.
    ListenerRegistry const& listeners() const { return m_listeners; }

private:
    struct Outgoing {
        std::uint64_t generation { 0 };
        std::optional<std::string> event;   // None for an answer.
        std::string message;
    };

    explicit Bridge(Config config);
    Responder responder_for(std::uint64_t id);
    void answer(std::uint64_t id, Result<Json> outcome);
    void dispatch(BridgeRequest request);
    void dispatch_shell_call(BridgeRequest request, Responder const& responder);
    void deliver(Outgoing& item);

    Config m_config;
    std::map<std::string, ShellCall, std::less<>> m_shell_calls;   // Set before the first message.
    std::atomic<std::uint64_t> m_generation { 1 };                 // Written on the UI thread only.
    ListenerRegistry m_listeners;                                  // UI thread only.
    std::unique_ptr<OrderedQueue<Outgoing>> m_queue;
};

} // namespace quill::shell
