// shell/bridge.cpp: reading page messages, checking and routing calls, and the ordered way back.
#include "shell/bridge.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "logging/log.h"

namespace quill::shell {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";
constexpr std::string_view LISTEN = "plugin:event|listen";
constexpr std::string_view UNLISTEN = "plugin:event|unlisten";
// The script that hands a message to the page: RECEIVE_BEFORE, the message as a single-quoted
// string, RECEIVE_AFTER. The page reads the text with JSON.parse instead of running it as an object
// literal: the script parser takes several times as long over a literal of thousands of rows as
// JSON.parse over its text, and JSON.parse keeps a "__proto__" key as a key.
constexpr std::string_view RECEIVE_BEFORE = "window.__QUILL_IPC__ && window.__QUILL_IPC__.__receive(JSON.parse('";
constexpr std::string_view RECEIVE_AFTER = "'));";
// The page's numbers are doubles: larger ids would not come back unchanged.
constexpr std::uint64_t MAX_ID = (std::uint64_t { 1 } << 53) - 1;

std::string dump_ascii(Json const& value)
{
    // ASCII only: no invalid UTF-8 can reach the page, and U+2028/U+2029 cannot end a script line.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::optional<std::uint64_t> read_id(Json const& message)
{
    auto it = message.find("id");
    if (it == message.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        auto id = it->get<std::uint64_t>();
        return id <= MAX_ID ? std::optional(id) : std::nullopt;
    }
    if (it->is_number_integer()) {
        auto id = it->get<std::int64_t>();
        if (id >= 0 && static_cast<std::uint64_t>(id) <= MAX_ID)
            return static_cast<std::uint64_t>(id);
    }
    return std::nullopt;
}

} // namespace

std::string missing_key_error(std::string_view cmd, std::string_view key)
{
    return fmt::format("command {} missing required key {}", cmd, key);
}

std::string invalid_arg_error(std::string_view cmd, std::string_view key, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::string app_page_url(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return fmt::format("{}://{}/{}", APP_SCHEME, APP_HOST, path);
}

bool is_app_page(std::string_view uri)
{
    auto const origin = fmt::format("{}://{}", APP_SCHEME, APP_HOST);
    if (!uri.starts_with(origin))
        return false;
    auto rest = uri.substr(origin.size());
    // The host must end here: "quillotrane://localhost.example/" is another host.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    auto const size = text.size();
    while (i < size) {
        auto const lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > size)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto const next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

Result<BridgeRequest, BridgeMessageError> parse_bridge_message(std::string_view raw)
{
    if (!is_valid_utf8(raw))
        return tl::unexpected(BridgeMessageError { std::nullopt, "Bridge message is not valid UTF-8" });
    auto message = Json::parse(raw, nullptr, false);
    if (message.is_discarded())
        return tl::unexpected(BridgeMessageError { std::nullopt, "Bridge message is not valid JSON" });
    if (!message.is_object())
        return tl::unexpected(BridgeMessageError { std::nullopt, "Bridge message is not a JSON object" });
    auto id = read_id(message);
    if (!id)
        return tl::unexpected(BridgeMessageError { std::nullopt, "Bridge message has no valid id" });

    BridgeRequest request;
    request.id = *id;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<std::string const&>().empty())
        return tl::unexpected(BridgeMessageError { id, "Invalid bridge message: `cmd` must be a non-empty string" });
    request.cmd = cmd->get<std::string>();
    auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object())
            return tl::unexpected(BridgeMessageError { id, fmt::format("Invalid bridge message: the arguments of {} must be an object", request.cmd) });
        request.args = std::move(*args);
    }
    return request;
}

std::string answer_message(std::uint64_t id, Result<Json> const& outcome)
{
    // A success is written around its value's text: a large value is not copied into the message.
    if (outcome)
        return answer_text_message(id, dump_ascii(*outcome));
    Json message = Json::object();
    message["id"] = id;
    message["ok"] = false;
    message["error"] = outcome.error();
    return dump_ascii(message);
}

std::string answer_text_message(std::uint64_t id, std::string json_text)
{
    // The bytes the JSON writer gives for {"id":id,"ok":true,"value":value}, made around the text in
    // its own buffer: an answer can be tens of megabytes, and a writer that leaves room at its end
    // (history's to_json_text does) spares a second buffer of that size.
    auto const prefix = fmt::format("{{\"id\":{},\"ok\":true,\"value\":", id);
    json_text.insert(0, prefix);
    json_text += '}';
    return json_text;
}

std::string event_message(std::string_view event, Json const& payload)
{
    Json message = Json::object();
    message["event"] = event;
    message["payload"] = payload;
    return dump_ascii(message);
}

std::string receive_script(std::string_view message)
{
    std::string script(message);
    make_receive_script(script);
    return script;
}

void make_receive_script(std::string& message)
{
    // Quoted in place, from the end: only a quote, a backslash and the line ends (which JSON allows
    // between tokens) need an escape in a single-quoted string, and a JSON text has few of them. The
    // message is ASCII, so no other line terminator can be in it.
    auto const escaped = [](char c) { return c == '\\' || c == '\'' || c == '\n' || c == '\r'; };
    auto const escapes = static_cast<std::size_t>(std::count_if(message.begin(), message.end(), escaped));
    auto const size = message.size();
    message.resize(RECEIVE_BEFORE.size() + size + escapes + RECEIVE_AFTER.size());
    auto out = RECEIVE_BEFORE.size() + size + escapes;
    for (auto in = size; in-- > 0;) {
        char const c = message[in];
        message[--out] = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
        if (escaped(c))
            message[--out] = '\\';
    }
    message.replace(0, RECEIVE_BEFORE.size(), RECEIVE_BEFORE);
    message.replace(message.size() - RECEIVE_AFTER.size(), RECEIVE_AFTER.size(), RECEIVE_AFTER);
}

bool is_valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::uint64_t ListenerRegistry::add(std::string event)
{
    auto id = m_next_id++;
    m_listeners.emplace(id, std::move(event));
    return id;
}

bool ListenerRegistry::remove(std::uint64_t id) { return m_listeners.erase(id) > 0; }

bool ListenerRegistry::has_listener(std::string_view event) const
{
    for (auto const& [id, name] : m_listeners) {
        if (name == event)
            return true;
    }
    return false;
}

std::shared_ptr<Bridge> Bridge::create(Config config)
{
    std::shared_ptr<Bridge> bridge(new Bridge(std::move(config)));
    std::weak_ptr<Bridge> weak = bridge;
    bridge->m_queue = std::make_unique<OrderedQueue<Outgoing>>(bridge->m_config.post_to_ui, [weak](Outgoing& item) {
        if (auto self = weak.lock())
            self->deliver(item);
    });
    return bridge;
}

Bridge::Bridge(Config config)
    : m_config(std::move(config))
{
}

void Bridge::add_shell_call(std::string wire_name, ShellCall handler)
{
    m_shell_calls.insert_or_assign(std::move(wire_name), std::move(handler));
}

void Bridge::receive(std::string_view raw, std::string_view page_uri)
{
    if (!is_app_page(page_uri)) {
        log::warn(log::MAIN, "Dropped a bridge message from a page outside the application: {}", page_uri);
        return;
    }
    auto request = parse_bridge_message(raw);
    if (!request) {
        if (request.error().id)
            answer(*request.error().id, fail(request.error().message));
        else
            log::warn(log::MAIN, "Dropped a bridge message: {}", request.error().message);
        return;
    }
    dispatch(std::move(*request));
}

void Bridge::page_committed()
{
    m_generation.fetch_add(1);
    m_listeners.clear();
    if (m_config.on_page_committed)
        m_config.on_page_committed();
}

void Bridge::send_event(std::string_view event, Json const& payload)
{
    m_queue->push(Outgoing { m_generation.load(), std::string(event), event_message(event, payload) });
}

EventListener Bridge::app_listener()
{
    return [weak = weak_from_this()](std::string_view event, Json const& payload) -> Result<void> {
        auto self = weak.lock();
        if (!self)
            return fail("The window is gone");
        self->send_event(event, payload);
        return {};
    };
}

Responder Bridge::responder_for(std::uint64_t id)
{
    // The answer belongs to the page that asked: a page loaded since then never sees it.
    auto const generation = m_generation.load();
    return Responder(
        [weak = weak_from_this(), id, generation](Result<Json> outcome) {
            if (auto self = weak.lock())
                self->m_queue->push(Outgoing { generation, std::nullopt, answer_message(id, outcome) });
        },
        [weak = weak_from_this(), id, generation](std::string json_text) {
            if (auto self = weak.lock())
                self->m_queue->push(Outgoing { generation, std::nullopt, answer_text_message(id, std::move(json_text)) });
        });
}

void Bridge::answer(std::uint64_t id, Result<Json> outcome)
{
    auto responder = responder_for(id);
    if (outcome)
        responder.resolve(std::move(*outcome));
    else
        responder.reject(std::move(outcome).error());
}

void Bridge::dispatch(BridgeRequest request)
{
    auto responder = responder_for(request.id);
    try {
        if (request.cmd.starts_with(PLUGIN_PREFIX)) {
            dispatch_shell_call(std::move(request), responder);
            return;
        }
        Call call { request.cmd, std::move(request.args), responder };
        if (!m_config.command_handler || !m_config.command_handler(call))
            responder.reject(fmt::format("Command {} not found", request.cmd));
    } catch (std::exception const& error) {
        // No exception may cross into the toolkit's signal handler; the page still gets its answer.
        responder.reject(fmt::format("Command {} failed: {}", request.cmd, error.what()));
    } catch (...) {
        responder.reject(fmt::format("Command {} failed", request.cmd));
    }
}

void Bridge::dispatch_shell_call(BridgeRequest request, Responder const& responder)
{
    // Messages reach the bridge only from the program's own pages (receive() checks the address),
    // so every call that gets here comes from a local page.
    if (m_config.permission_check) {
        if (auto allowed = m_config.permission_check(request.cmd, m_config.window_label, true); !allowed) {
            responder.reject(allowed.error());
            return;
        }
    }
    auto const& cmd = request.cmd;
    auto const& args = request.args;
    if (cmd == LISTEN) {
        auto event = args.find("event");
        if (event == args.end())
            return responder.reject(missing_key_error(cmd, "event"));
        if (!event->is_string() || !is_valid_event_name(event->get_ref<std::string const&>()))
            return responder.reject(invalid_arg_error(cmd, "event", "expected an event name of letters, digits, `-`, `/`, `:` and `_`"));
        responder.resolve(m_listeners.add(event->get<std::string>()));
        return;
    }
    if (cmd == UNLISTEN) {
        auto event_id = args.find("eventId");
        if (event_id == args.end())
            return responder.reject(missing_key_error(cmd, "eventId"));
        if (!event_id->is_number_unsigned() && !(event_id->is_number_integer() && event_id->get<std::int64_t>() >= 0))
            return responder.reject(invalid_arg_error(cmd, "eventId", "expected a listener id"));
        // Ending a subscription that is already gone is not an error: the page may unlisten twice.
        m_listeners.remove(event_id->get<std::uint64_t>());
        responder.resolve(nullptr);
        return;
    }
    auto handler = m_shell_calls.find(cmd);
    if (handler == m_shell_calls.end()) {
        responder.reject(fmt::format("Command {} is not supported on this platform", cmd));
        return;
    }
    handler->second(args, responder);
}

void Bridge::deliver(Outgoing& item)
{
    if (item.generation != m_generation.load())
        return;   // Meant for a page that has gone.
    if (item.event && !m_listeners.has_listener(*item.event))
        return;   // Nobody listens: the page never asked for it.
    if (!m_config.evaluate)
        return;
    // The script is made around the message in its own buffer (each item is delivered once), so a
    // large answer is not copied again here on the UI thread.
    make_receive_script(item.message);
    m_config.evaluate(item.message);
}

} // namespace quill::shell
