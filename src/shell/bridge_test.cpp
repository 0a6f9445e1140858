// The page bridge: reading page messages, routing calls, and the ordered way back to the page.
#include "shell/bridge.h"

#include "app_context/permission_set.h"

#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using quill::Json;
using quill::Result;
using quill::shell::Bridge;
using quill::shell::Call;
using quill::shell::Responder;
using testing::HasSubstr;

namespace {

// Stands in for the UI thread's main loop: posted work runs only when the test pumps it.
class ManualLoop {
public:
    // The returned function keeps a pointer to this loop, so the loop must outlive the bridge it
    // is given to. The mutex lets work be posted from several threads while the test thread pumps.
    quill::shell::PostToUi poster()
    {
        return [this](std::function<void()> work) {
            std::scoped_lock lock(m_mutex);
            m_work.push_back(std::move(work));
        };
    }

    // Runs the queued work in posting order until the queue is empty, including work posted by the
    // work itself. Call it from the test's thread, since what it runs writes to the page without a
    // lock.
    void pump()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::scoped_lock lock(m_mutex);
                if (m_work.empty())
                    return;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            // Runs after the lock is released: work that posts more would otherwise lock a
            // non-recursive mutex twice on one thread and hang.
            work();
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

constexpr char const* PAGE = "quillotrane://localhost/index.html";

// A bridge whose page is a list of the messages it received (decoded from the scripts it was sent).
struct BridgeFixture : testing::Test {
    // Declared before the bridge because members are destroyed in reverse order: the loop, the
    // page and the command handler must still exist while the bridge that refers to them goes
    // away.
    ManualLoop loop;
    std::vector<Json> page;
    std::vector<std::string> commands_seen;
    // The default handler knows one name and returns false for the rest, which the bridge turns
    // into a "not found" answer. The name is recorded before the check, so commands_seen also
    // shows calls that were turned down here.
    std::function<bool(Call&)> commands = [this](Call& call) {
        commands_seen.push_back(call.command);
        if (call.command != "get_settings")
            return false;
        call.responder.resolve(Json { { "echo", std::get<Json>(call.args) } });
        return true;
    };
    // The command handler goes through the `commands` member at call time instead of copying it,
    // so a test can assign another handler after the bridge exists.
    std::shared_ptr<Bridge> bridge = Bridge::create({
        .window_label = "main",
        .permission_check = [](std::string_view cmd, std::string_view label, bool local) -> Result<void> {
            // The shape of the program's set: a few granted names, for the main window's local page.
            static std::vector<std::string_view> const granted { "plugin:event|listen", "plugin:event|unlisten",
                "plugin:window|is_focused", "plugin:updater|check" };
            // Needs the local page, the main window and an exact name. "plugin:updater|check" is
            // granted although no test here registers a handler for it, which keeps "not
            // supported" apart from "not allowed by ACL".
            if (local && label == "main" && std::find(granted.begin(), granted.end(), cmd) != granted.end())
                return {};
            return quill::fail(fmt::format("Command {} not allowed by ACL", cmd));
        },
        .command_handler = [this](Call& call) { return commands(call); },
        .evaluate = [this](std::string const& script) { page.push_back(decode(script)); },
        .post_to_ui = loop.poster(),
    });

    // The message quoted in the script, unquoted again (the page's JSON.parse reading of it is
    // receive_script_test's).
    static Json decode(std::string const& script)
    {
        std::string_view const open = "__receive(JSON.parse('";
        auto const begin = script.find(open);
        auto const end = script.rfind("'));");
        EXPECT_NE(begin, std::string::npos);
        EXPECT_NE(end, std::string::npos);
        std::string text;
        for (auto i = begin + open.size(); i < end; ++i) {
            EXPECT_LT(static_cast<unsigned char>(script[i]), 0x80) << "the page must only get ASCII";
            // Undoes one level of script quoting and leaves the JSON escapes alone. The script
            // characters `\\"` become `\"`: the first backslash takes the second as its escaped
            // character, and the quote is then copied as it is.
            if (script[i] != '\\' || i + 1 == end) {
                text += script[i];
                continue;
            }
            char const escaped = script[++i];
            text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
        }
        return Json::parse(text);
    }

    void send(Json const& message) { bridge->receive(message.dump(), PAGE); }

    // Returns the newest message on the page, which is this call's answer only if the handler
    // answers by the end of the pump and nothing is queued behind it. Tests that hold an answer
    // back use send() instead.
    Json call(std::uint64_t id, std::string cmd, Json args = Json::object())
    {
        send({ { "id", id }, { "cmd", std::move(cmd) }, { "args", std::move(args) } });
        loop.pump();
        EXPECT_FALSE(page.empty());
        return page.empty() ? Json() : page.back();
    }

    // Returns the listener id that `plugin:event|unlisten` expects as `eventId`. Request ids start
    // at 900 and grow with the page, which keeps them apart from the small ids the tests write by
    // hand.
    std::uint64_t listen(std::string event)
    {
        auto answer = call(900 + page.size(), "plugin:event|listen", { { "event", std::move(event) } });
        return answer.at("value").get<std::uint64_t>();
    }
};

} // namespace

TEST(BridgeMessage, ReadsWellFormedCallsAndExplainsTheRest)
{
    struct Case {
        std::string raw;
        std::optional<std::uint64_t> id;   // Expected id (of the request, or of the error).
        std::string error_part;            // Empty: the message is read.
    };
    // Ids are whole numbers up to 2^53 - 1, the largest integer a script number holds safely:
    // 9007199254740991 is read and 9007199254740992 is refused. Errors found before the id is
    // known carry none, while a bad `cmd` or `args` after a good id keeps it, as with 3, 4 and 5.
    Case const cases[] = {
        { R"({"id":7,"cmd":"get_settings","args":{"a":1}})", 7, {} },
        { R"({"id":8,"cmd":"get_settings"})", 8, {} },
        { R"({"id":9,"cmd":"get_settings","args":null})", 9, {} },
        { R"({"id":9007199254740991,"cmd":"x"})", 9007199254740991ULL, {} },
        { R"({"id":1,"cmd":"get_settings"} trailing)", std::nullopt, "not valid JSON" },
        { "{\"id\":1,\"cmd\":\"get_\xff\"}", std::nullopt, "not valid UTF-8" },
        { "{\"id\":1,\"cmd\":\"\xed\xa0\x80\"}", std::nullopt, "not valid UTF-8" },   // A lone surrogate.
        { R"([1,"get_settings"])", std::nullopt, "not a JSON object" },
        { R"({"cmd":"get_settings"})", std::nullopt, "no valid id" },
        { R"({"id":-1,"cmd":"get_settings"})", std::nullopt, "no valid id" },
        { R"({"id":1.5,"cmd":"get_settings"})", std::nullopt, "no valid id" },
        { R"({"id":9007199254740992,"cmd":"x"})", std::nullopt, "no valid id" },
        { R"({"id":"3","cmd":"get_settings"})", std::nullopt, "no valid id" },
        { R"({"id":3})", 3, "`cmd` must be a non-empty string" },
        { R"({"id":4,"cmd":""})", 4, "`cmd` must be a non-empty string" },
        { R"({"id":5,"cmd":"get_settings","args":[1]})", 5, "must be an object" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.raw);
        auto parsed = quill::shell::parse_bridge_message(c.raw);
        if (c.error_part.empty()) {
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_EQ(parsed->id, *c.id);
            // Missing and null `args` must both come out as an object, so a handler can look up
            // keys without testing for null first.
            EXPECT_TRUE(parsed->args.is_object());
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_THAT(parsed.error().message, HasSubstr(c.error_part));
            // The id in the error decides what the bridge can do with a bad message: with one it
            // answers the request, without one it has nobody to answer.
            EXPECT_EQ(parsed.error().id, c.id);
        }
    }
}

TEST(BridgeMessage, OnlyTheProgramsOwnOriginCountsAsAnAppPage)
{
    EXPECT_EQ(quill::shell::app_page_url("index.html"), PAGE);
    EXPECT_TRUE(quill::shell::is_app_page(PAGE));
    EXPECT_TRUE(quill::shell::is_app_page("quillotrane://localhost/?demo=1"));
    // Each of these would slip through a looser comparison: a prefix that stops before the slash
    // after the host, a check of the host or the scheme alone, one that ignores case, or a search
    // for the origin anywhere in the text.
    for (auto uri : { "quillotrane://localhost.evil.example/index.html", "quillotrane://evil/index.html",
             "http://localhost/index.html", "QUILLOTRANE://localhost/index.html", "data:text/html,quillotrane://localhost/",
             "about:blank", "" })
        EXPECT_FALSE(quill::shell::is_app_page(uri)) << uri;
}

TEST(BridgeMessage, TextsForThePageAreAsciiAndRoundTrip)
{
    // A payload with a line separator (ends a line in old script engines) and invalid UTF-8 that a
    // native text could carry.
    Json payload = { { "text", "a\u2028b" }, { "bad", std::string("x\xff") } };
    auto message = quill::shell::event_message("transcription-partial", payload);
    // Read as unsigned char because plain char may be signed; a byte such as 0xE2 would then be
    // negative and pass the comparison.
    for (unsigned char c : message)
        ASSERT_LT(c, 0x80);
    auto back = Json::parse(message);
    EXPECT_EQ(back["event"], "transcription-partial");
    EXPECT_EQ(back["payload"]["text"], "a\u2028b");
    // The three bytes are U+FFFD, the replacement character, in UTF-8: the single invalid byte
    // 0xFF turns into it and the text around it survives.
    EXPECT_EQ(back["payload"]["bad"], "x\xEF\xBF\xBD");   // Replaced, not dropped.

    // Compared as text, so the key order and the lack of spaces count too.
    EXPECT_EQ(quill::shell::answer_message(3, quill::fail("Command x not found")), R"({"id":3,"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(quill::shell::answer_message(4, Json(nullptr)), R"({"id":4,"ok":true,"value":null})");
}

TEST_F(BridgeFixture, RoutesOwnCommandsShellCallsAndRefusalsWithTheirTexts)
{
    struct Case {
        std::string cmd;
        Json expected;
    };
    // A row for each way a call can end: the program's command, an unknown name (case matters), a
    // shell call that is not granted, one that is granted but has no handler, and one that has
    // both. Reusing id 1 is fine because each call is answered before the next is sent.
    Case const cases[] = {
        { "get_settings", { { "id", 1 }, { "ok", true }, { "value", { { "echo", { { "k", 1 } } } } } } },
        { "Get_Settings", { { "id", 1 }, { "ok", false }, { "error", "Command Get_Settings not found" } } },
        { "plugin:window|set_title", { { "id", 1 }, { "ok", false }, { "error", "Command plugin:window|set_title not allowed by ACL" } } },
        { "plugin:updater|check", { { "id", 1 }, { "ok", false }, { "error", "Command plugin:updater|check is not supported on this platform" } } },
        { "plugin:window|is_focused", { { "id", 1 }, { "ok", true }, { "value", true } } },
    };
    bridge->add_shell_call("plugin:window|is_focused", [](Json const&, Responder responder) { responder.resolve(true); });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(call(1, c.cmd, { { "k", 1 } }), c.expected);
    }
    // A refused shell call never reaches the program's commands.
    EXPECT_EQ(commands_seen, (std::vector<std::string> { "get_settings", "Get_Settings" }));
}

TEST_F(BridgeFixture, BadMessagesAreAnsweredWhenTheyHaveAnIdAndDroppedOtherwise)
{
    bridge->receive("not json", PAGE);
    // 0xC3 opens a two-byte UTF-8 sequence but 0x28 cannot continue it. The id looks readable, yet
    // the text is refused before it is parsed, so this message is dropped as well.
    bridge->receive("{\"id\":1,\"cmd\":\"\xc3\x28\"}", PAGE);
    bridge->receive(R"({"cmd":"get_settings"})", PAGE);
    // Without the pump a queued answer would go unnoticed and the check for an empty page would
    // prove nothing.
    loop.pump();
    EXPECT_TRUE(page.empty());
    bridge->receive(R"({"id":12,"args":{}})", PAGE);
    loop.pump();
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["id"], 12);
    EXPECT_THAT(page[0]["error"].get<std::string>(), HasSubstr("`cmd`"));
    EXPECT_TRUE(commands_seen.empty());
}

TEST_F(BridgeFixture, PagesOutsideTheProgramGetNothing)
{
    for (auto uri : { "https://example.com/", "quillotrane://localhost.example.com/index.html", "about:blank" })
        bridge->receive(R"({"id":1,"cmd":"get_settings"})", uri);
    // A listen call could leave something behind without an answer, so the listener count is
    // checked below as well as the page.
    bridge->receive(R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"x"}})", "http://127.0.0.1:8000/");
    loop.pump();
    EXPECT_TRUE(page.empty());
    EXPECT_TRUE(commands_seen.empty());
    EXPECT_EQ(bridge->listeners().size(), 0u);
}

TEST_F(BridgeFixture, AThrowingCommandStillAnswers)
{
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit a handler returning bool.
    commands = [](Call&) -> bool { throw std::runtime_error("boom"); };
    EXPECT_EQ(call(5, "get_settings")["error"], "Command get_settings failed: boom");
}

TEST_F(BridgeFixture, EventsReachThePageOnlyWhileItListens)
{
    bridge->send_event("history-updated", nullptr);   // Nobody listens yet.
    loop.pump();
    EXPECT_TRUE(page.empty());

    auto id = listen("history-updated");
    bridge->send_event("history-updated", nullptr);
    bridge->send_event("mic-level", { { "level", 0.5 } });   // Another event: not asked for.
    loop.pump();
    // One message is the answer to the listen call and the other is the event; `mic-level` was
    // sent too but has no listener.
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1], (Json { { "event", "history-updated" }, { "payload", nullptr } }));

    EXPECT_EQ(call(2, "plugin:event|unlisten", { { "event", "history-updated" }, { "eventId", id } })["ok"], true);
    // Removing the same listener a second time succeeds as well, so a page may clean up twice
    // without handling an error.
    EXPECT_EQ(call(3, "plugin:event|unlisten", { { "event", "history-updated" }, { "eventId", id } })["ok"], true);
    auto seen = page.size();
    bridge->send_event("history-updated", nullptr);
    loop.pump();
    EXPECT_EQ(page.size(), seen);

    EXPECT_EQ(call(4, "plugin:event|listen", { { "event", "bad name" } })["error"],
        "invalid args `event` for command `plugin:event|listen`: expected an event name of letters, digits, `-`, `/`, `:` and `_`");
    // A call without `args` is read as having an empty object, so the complaint is about the
    // missing key and not about the arguments as a whole.
    EXPECT_EQ(call(5, "plugin:event|listen")["error"], "command plugin:event|listen missing required key event");
}

TEST_F(BridgeFixture, ANewPageStartsWithoutListenersAndLosesTheOldPagesAnswers)
{
    listen("hotkey-status");
    // A slow command of the old page answers after the new page has committed.
    Responder held;
    // Keeping a copy of the responder leaves the call open after the handler returns. Without the
    // copy, the last responder would go away with the call and reject it.
    commands = [&](Call& call) {
        held = call.responder;
        return true;
    };
    send({ { "id", 40 }, { "cmd", "start_recording" } });
    bridge->send_event("hotkey-status", { { "ok", true } });   // Queued for the old page.
    // The order matters: the event is queued before the commit and the answer is given after it,
    // so the test covers both ways a message for the old page can be late. Neither may reach the
    // page when the loop is pumped.
    bridge->page_committed();
    held.resolve("Recording started");
    loop.pump();
    EXPECT_EQ(page.size(), 1u);   // Only the listen answer, before the commit.
    EXPECT_EQ(bridge->listeners().size(), 0u);

    bridge->send_event("hotkey-status", { { "ok", true } });
    loop.pump();
    EXPECT_EQ(page.size(), 1u);
}

TEST_F(BridgeFixture, AnAnswerAndTheEventsAfterItKeepTheirOrderAcrossThreads)
{
    listen("transcription-progress");
    // Drops the listen answer, so that index 0 below is the answer of the slow command.
    page.clear();
    // The task answers on its own thread, then other threads emit in a known order: each waits for
    // the one before, so the order in which they reach the bridge is fixed.
    Responder held;
    commands = [&](Call& call) {
        held = call.responder;
        return true;
    };
    send({ { "id", 77 }, { "cmd", "download_models" } });
    // Joining before the next thread starts puts this answer ahead of every event below, even
    // though they come from different threads.
    std::thread([&] { held.resolve(nullptr); }).join();
    for (int i = 0; i < 20; ++i)
        std::thread([&, i] { bridge->send_event("transcription-progress", i); }).join();
    loop.pump();
    ASSERT_EQ(page.size(), 21u);
    EXPECT_EQ(page[0]["id"], 77);
    // The answer sits at index 0, so event i is expected at i + 1: payload 0 at index 1 and
    // payload 19 at index 20.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(page[i + 1]["payload"], i);
}

TEST_F(BridgeFixture, ManyThreadsNeverLoseOrReorderOneThreadsEvents)
{
    listen("mic-level");
    page.clear();
    constexpr int THREADS = 4, EACH = 500;
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes `t` while the threads are
    // already running.
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i)
                bridge->send_event("mic-level", { { "t", t }, { "i", i } });
        });
    // The UI thread drains while the others push.
    while (page.size() < THREADS * EACH) {
        loop.pump();
        std::this_thread::yield();
    }
    for (auto& thread : threads)
        thread.join();
    // One more pump after the joins brings in anything left over, so a duplicated event would show
    // as a count above 2000.
    loop.pump();
    ASSERT_EQ(page.size(), std::size_t(THREADS * EACH));
    // Holds the next `i` expected from each thread. Threads may interleave freely: (t0, i0), (t1,
    // i0), (t0, i1) passes, but t0 sending i1 before i0 fails.
    std::vector<int> next(THREADS, 0);
    for (auto const& message : page) {
        int t = message["payload"]["t"];
        EXPECT_EQ(message["payload"]["i"], next[t]++);
    }
}

// The program's own permission set behind the bridge: what the page uses passes, the rest is refused.
TEST(BridgeWithThePermissionSet, ThePagesCallsPassAndOthersAreRefused)
{
    auto const permissions = quill::app_context::PermissionSet::resolved();
    // Builds a fresh bridge for one call and boils its answer down to "ok" or the error text. The
    // page address stays the same, so only the window label and the command name vary.
    auto run = [&](std::string label, std::string cmd) {
        ManualLoop loop;
        Json answer;
        auto bridge = Bridge::create({
            .window_label = label,
            .permission_check = [&](std::string_view c, std::string_view l, bool local) { return permissions.check(c, l, local); },
            .command_handler = [](Call& call) {
                call.responder.resolve("own command");
                return true;
            },
            .evaluate = [&](std::string const& script) { answer = BridgeFixture::decode(script); },
            .post_to_ui = loop.poster(),
        });
        // Answers false on purpose: "ok" stands for a call that was answered with a value,
        // whatever that value is.
        bridge->add_shell_call("plugin:window|is_focused", [](Json const&, Responder responder) { responder.resolve(false); });
        // The `event` argument is there for the listen call, which would otherwise fail on a
        // missing key; the other calls get it too.
        bridge->receive(Json { { "id", 1 }, { "cmd", cmd }, { "args", { { "event", "mic-level" } } } }.dump(), PAGE);
        loop.pump();
        return answer.value("ok", false) ? std::string("ok") : answer.value("error", std::string("no answer"));
    };
    // The nine shell calls the page makes all pass the check (unhandled ones are then unsupported).
    for (auto cmd : { "plugin:event|listen", "plugin:event|unlisten", "plugin:window|is_focused", "plugin:window|is_visible",
             "plugin:dialog|open", "plugin:clipboard-manager|write_text", "plugin:notification|is_permission_granted",
             "plugin:notification|request_permission", "plugin:notification|notify" }) {
        SCOPED_TRACE(cmd);
        EXPECT_THAT(run("main", cmd), testing::Not(HasSubstr("not allowed by ACL")));
    }
    EXPECT_EQ(run("main", "plugin:window|is_focused"), "ok");
    EXPECT_EQ(run("main", "plugin:updater|check"), "Command plugin:updater|check is not supported on this platform");
    EXPECT_EQ(run("main", "plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(run("main", "plugin:autostart|enable"), "Command plugin:autostart|enable not allowed by ACL");
    // Another window gets no shell call at all, but the program's own commands are never checked.
    EXPECT_EQ(run("settings", "plugin:event|listen"), "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(run("settings", "get_settings"), "ok");
}
