// The bridge's scripts run in the web view's script engine: the page's receiver gets exactly the
// value of the message, whatever its texts hold.
#include "shell/bridge.h"

#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

namespace {

using quill::Json;
using quill::shell::receive_script;

// A page whose receiver keeps what it got, written back as JSON text; null while nothing came.
class Page {
public:
    Page()
        : m_context(jsc_context_new())
    {
        evaluate("var window = globalThis; var received = null;"
                 "window.__QUILL_IPC__ = { __receive(message) { received = JSON.stringify(message); } };");
    }
    ~Page() { g_object_unref(m_context); }
    Page(Page const&) = delete;
    Page& operator=(Page const&) = delete;

    // Runs a script; the text of the exception it threw, or empty.
    std::string evaluate(std::string const& script)
    {
        jsc_context_clear_exception(m_context);
        g_object_unref(jsc_context_evaluate(m_context, script.c_str(), gssize(script.size())));
        JSCException* exception = jsc_context_get_exception(m_context);
        return exception ? jsc_exception_get_message(exception) : "";
    }

    std::optional<Json> received()
    {
        JSCValue* value = jsc_context_evaluate(m_context, "received", -1);
        std::optional<Json> json;
        if (jsc_value_is_string(value)) {
            g_autofree char* text = jsc_value_to_string(value);
            json = Json::parse(text);
        }
        g_object_unref(value);
        return json;
    }

private:
    JSCContext* m_context;
};

TEST(ReceiveScript, ThePageGetsTheMessagesValueWhateverItsTextsHold)
{
    struct Case {
        char const* what;
        std::string message;   // A JSON text, as the bridge's writers make them.
    };
    Case const cases[] = {
        { "an answer", R"({"id":7,"ok":true,"value":[{"id":1,"text":"Note"}]})" },
        { "quotes and apostrophes", R"({"event":"e","payload":"it's \"quoted\" ''"})" },
        { "backslashes and escapes", R"({"event":"e","payload":"C:\\temp\\new \\\\ \n\r\t \u0000 \\u0041"})" },
        { "a backslash before a quote", R"({"event":"e","payload":"\\'"})" },
        { "line separators and surrogate pairs", R"({"event":"e","payload":"a\u2028b\u2029c \ud83d\ude00"})" },
        { "a __proto__ key stays a key", R"({"event":"e","payload":{"__proto__":{"x":1},"y":2}})" },
        { "white space and line ends between tokens", "{\n\"id\": 3,\r\n\"ok\": false,\t\"error\": \"no\"\r}" },
        { "empty texts and values", R"({"id":1,"ok":true,"value":["",{},[],null,0,-1.5e3]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        EXPECT_EQ(page.evaluate(receive_script(c.message)), "");
        EXPECT_EQ(page.received(), Json::parse(c.message));
    }
}

TEST(ReceiveScript, APageWithoutTheReceiverIsLeftAlone)
{
    Page page;
    EXPECT_EQ(page.evaluate("delete window.__QUILL_IPC__;"), "");
    EXPECT_EQ(page.evaluate(receive_script(R"({"id":1,"ok":true,"value":null})")), "");
    EXPECT_EQ(page.received(), std::nullopt);
}

} // namespace
