// Dispatcher: argument texts in key order, sync and task answers, unknown names.
#include "main/dispatcher.h"

#include <future>

#include <gtest/gtest.h>

#include "common/strict_json.h"
#include "shell/runtime.h"

using quill::Json;
using quill::Result;

namespace {

// Drives a Dispatcher over a small table of its own and compares answers as text. call() builds a
// Call whose responder fills a promise, hands it to dispatch() and waits for the outcome, so sync
// and task rows are checked in the same way. Registered is the state that some rows ask for, and
// an App without it makes those rows reject. The last test builds its call by hand so that it can
// count the answers.
struct Registered { int value; };

// Answers of one call: the resolved JSON text or "error: <text>".
struct Answer {
    std::promise<std::string> promise;
    // Must stay below promise: members are initialised in declaration order, and this one is taken
    // from it.
    std::future<std::string> future = promise.get_future();

    quill::shell::Responder responder()
    {
        // The callback keeps a pointer to this Answer, so the Answer must stay in place until the
        // call is answered. A second answer would make set_value throw. Resolved strings are
        // dumped with their JSON quotes, which keeps them distinct from error texts.
        return quill::shell::Responder([this](Result<Json> outcome) {
            promise.set_value(outcome ? outcome->dump() : "error: " + outcome.error());
        });
    }
    std::string get()
    {
        // The limit turns a call that is never answered into a failed comparison instead of a
        // hanging test. The future gives up its value once, so get() can succeed only once.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return "<no answer>";
        return future.get();
    }
};

// Typed as ArgConverter because required() and optional() deduce T from it, which they could not
// do from a plain function.
quill::ArgConverter<std::int64_t> const AS_I64 = quill::strict_json::value_as_i64;
quill::ArgConverter<std::string> const AS_STRING = quill::strict_json::value_as_string;
quill::ArgConverter<bool> const AS_BOOL = quill::strict_json::value_as_bool;

// A small table with the shapes of the program's rows: injected state, required and optional keys.
quill::Dispatcher test_dispatcher()
{
    using quill::CommandArgs;
    using quill::CommandRow;
    using quill::RunOn;
    using quill::shell::App;
    return quill::Dispatcher({
        CommandRow { "delete_transcription_entry", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        auto state = QUILL_TRY(args.state<Registered>("state", app));
                        auto id = QUILL_TRY(args.required("id", AS_I64));
                        // Adding the state's value shows that the registered object reached the
                        // body: id 5 with state 100 answers 105.
                        return Json(id + state->value);
                    } },
        CommandRow { "get_transcription_history", RunOn::Sync, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        // The state's value is not used here; the row asks for it only so that
                        // missing state rejects before limit is read.
                        QUILL_TRY(args.state<Registered>("state", app));
                        auto limit = QUILL_TRY(args.optional("limit", AS_I64));
                        return limit ? Json(*limit) : Json("none");
                    } },
        CommandRow { "set_hotkey", RunOn::Sync, [](App const&, CommandArgs const& args) -> Result<Json> {
                        return Json(QUILL_TRY(args.required("combo", AS_STRING)));
                    } },
        CommandRow { "transcribe_imported_audio", RunOn::Task, [](App const& app, CommandArgs const& args) -> Result<Json> {
                        QUILL_TRY(args.state<Registered>("historyState", app));
                        auto path = QUILL_TRY(args.required("path", AS_STRING));
                        // The path picks the outcome: "throw" leaves by an exception, "fail"
                        // returns an error, and other text resolves as itself.
                        if (path == "throw")
                            throw std::runtime_error("decoder exploded");
                        if (path == "fail")
                            return quill::fail("Failed to decode audio: bad header");
                        return Json(path);
                    } },
        CommandRow { "set_hotkey_capture_active", RunOn::Sync, [](App const&, CommandArgs const& args) -> Result<Json> {
                        QUILL_TRY(args.required("active", AS_BOOL));
                        return Json(nullptr);
                    } },
    });
}

std::string call(quill::shell::App const& app, std::string command, std::variant<Json, quill::shell::Bytes> args)
{
    // Shared by the calls made through this helper; the rows capture nothing, so no call leaves
    // anything behind for the next.
    static auto const dispatcher = test_dispatcher();
    Answer answer;
    quill::shell::Call c { std::move(command), std::move(args), answer.responder() };
    // A refused call is left unanswered, so returning here avoids waiting ten seconds in get().
    if (!dispatcher.dispatch(app, c))
        return "<not taken>";
    return answer.get();
}

quill::shell::App app_with_state()
{
    quill::shell::App app { quill::shell::AppParts {} };
    app.state().manage(std::make_shared<Registered>(Registered { 100 }));
    return app;
}

} // namespace

TEST(Dispatcher, ArgumentsAreTakenInKeyOrderWithTheShellsTexts)
{
    auto app = app_with_state();
    struct Case { char const* command; Json args; char const* answer; };
    // Null is treated differently by the two kinds of key: a required id passes it to the
    // converter, which rejects it, while an optional limit takes it as absent. Keys that the row
    // does not ask for are ignored, as "extra" shows, and do not stand in for a missing one, as
    // "other" shows.
    Case const cases[] = {
        { "delete_transcription_entry", { { "id", 5 } }, "105" },
        { "delete_transcription_entry", Json::object(), "error: command delete_transcription_entry missing required key id" },
        { "delete_transcription_entry", { { "id", 1.5 } },
            "error: invalid args `id` for command `delete_transcription_entry`: invalid type: floating point `1.5`, expected i64" },
        { "delete_transcription_entry", { { "id", "3" } },
            "error: invalid args `id` for command `delete_transcription_entry`: invalid type: string \"3\", expected i64" },
        { "delete_transcription_entry", { { "id", nullptr } },
            "error: invalid args `id` for command `delete_transcription_entry`: invalid type: null, expected i64" },
        { "get_transcription_history", { { "limit", nullptr } }, "\"none\"" },
        { "get_transcription_history", Json::object(), "\"none\"" },
        { "get_transcription_history", { { "limit", -1 } }, "-1" },
        { "get_transcription_history", { { "limit", true } },
            "error: invalid args `limit` for command `get_transcription_history`: invalid type: boolean `true`, expected i64" },
        { "set_hotkey", { { "other", 1 } }, "error: command set_hotkey missing required key combo" },
        { "set_hotkey", { { "combo", "CTRL+K" }, { "extra", 1 } }, "\"CTRL+K\"" },
        { "set_hotkey_capture_active", { { "active", "yes" } },
            "error: invalid args `active` for command `set_hotkey_capture_active`: invalid type: string \"yes\", expected a boolean" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(call(app, c.command, c.args), c.answer);
    }
}

TEST(Dispatcher, StateIsCheckedBeforeLaterKeysAndBytesPayloadsAreRefused)
{
    quill::shell::App bare { quill::shell::AppParts {} };
    // The id would fail its conversion too, but the row takes its state first, so the state text
    // is the one that comes back.
    EXPECT_EQ(call(bare, "delete_transcription_entry", Json { { "id", "not even checked" } }),
        "error: state not managed for field `state` on command `delete_transcription_entry`. You must register the "
        "state with the application before using this command");
    auto app = app_with_state();
    // This row takes no state, so its first step is the key lookup, which fails on the payload's
    // type before it can report a missing key.
    EXPECT_EQ(call(app, "set_hotkey", quill::shell::Bytes { 1, 2, 3 }),
        "error: command set_hotkey expected a value for key combo but the IPC call used a bytes payload");
}

TEST(Dispatcher, UnknownNamesAndLetterCaseVariantsAreNotTaken)
{
    auto app = app_with_state();
    EXPECT_EQ(call(app, "Set_Hotkey", Json { { "combo", "x" } }), "<not taken>");
    // Names are compared whole, without trimming, so a trailing space is enough to miss the row.
    EXPECT_EQ(call(app, "set_hotkey ", Json { { "combo", "x" } }), "<not taken>");
    EXPECT_EQ(call(app, "no_such_command", Json::object()), "<not taken>");
}

TEST(Dispatcher, TaskCommandsAnswerOnceWhetherTheyResolveFailOrThrow)
{
    auto app = app_with_state();
    EXPECT_EQ(call(app, "transcribe_imported_audio", Json { { "path", "/tmp/a.wav" } }), "\"/tmp/a.wav\"");
    EXPECT_EQ(call(app, "transcribe_imported_audio", Json { { "path", "fail" } }), "error: Failed to decode audio: bad header");
    // run_guarded catches the exception inside the task and puts the row's name before its
    // message, unlike the returned error above, which passes through unchanged.
    EXPECT_EQ(call(app, "transcribe_imported_audio", Json { { "path", "throw" } }),
        "error: Command transcribe_imported_audio failed: decoder exploded");
    // A missing key rejects from inside the task.
    EXPECT_EQ(call(app, "transcribe_imported_audio", Json::object()),
        "error: command transcribe_imported_audio missing required key path");
}

TEST(Dispatcher, TaskCallIsAnsweredAfterDispatchReturns)
{
    auto app = app_with_state();
    auto dispatcher = test_dispatcher();
    // A plain int is enough: the callback raises it before set_value, and the wait on the future
    // makes that write visible here.
    int answers = 0;
    std::promise<void> done;
    quill::shell::Call c { "transcribe_imported_audio", Json { { "path", "x" } }, quill::shell::Responder([&](Result<Json>) {
                              ++answers;
                              done.set_value();
                          }) };
    // True means only that the name was found. The call has been moved into the task by now, so c
    // must not be used again.
    EXPECT_TRUE(dispatcher.dispatch(app, c));
    // ASSERT stops the test on a timeout, so answers is not read while the task could still be
    // writing it.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answers, 1);
}
