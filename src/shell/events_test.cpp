// The events' one list: the README's table and the page's own list follow it, and each event takes
// only the payloads of its shape.
#include "shell/events.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/readme_table.h"

namespace {

using namespace quill::shell::events;

// True when some overload of send() accepts these arguments. The requires expression turns a call
// that does not compile into false, which lets the refusals below be asserted too.
template <typename E, typename... Payload>
constexpr bool sendable = requires(quill::shell::App const& app, E const& event, Payload const&... payload) {
    send(app, event, payload...);
};

static_assert(sendable<decltype(START_RECORDING)>);
static_assert(!sendable<decltype(START_RECORDING), std::string>);
static_assert(sendable<decltype(RECORDING_ERROR), std::string>);
// Literals and C strings convert to the text overload's string_view.
static_assert(sendable<decltype(RECORDING_ERROR), char const*>);
static_assert(!sendable<decltype(RECORDING_ERROR)>);
static_assert(!sendable<decltype(RECORDING_ERROR), quill::Json>);
static_assert(sendable<decltype(MIC_LEVEL), quill::Json>);
// A Json can be built from a string implicitly; the record overload insists on the exact type, so
// a text cannot slip in as a record.
static_assert(!sendable<decltype(MIC_LEVEL), std::string>);
static_assert(sendable<decltype(TRANSCRIPTION_PROGRESS), std::string>);
static_assert(sendable<decltype(TRANSCRIPTION_PROGRESS), quill::Json>);

TEST(Events, TheReadmeTableIsTheList)
{
    // Rows are compared in order, so the README must list the events in the order of ALL_EVENTS.
    std::vector<std::vector<std::string>> expected;
    for (auto const& event : ALL_EVENTS)
        expected.push_back({ "`" + std::string(event.name) + "`", std::string(event.payload), std::string(event.sent) });
    EXPECT_EQ(quill::fixtures::readme_table("| event | payload | sent when |"), expected);
}

// The names in the page's `Events` interface, one a line: `  "name": Payload;`.
std::vector<std::string> page_event_names()
{
    std::ifstream in(std::string(QUILL_SOURCE_DIR) + "/frontend/src/bridge/types.ts");
    std::vector<std::string> found;
    std::string line;
    // Skips to the interface's opening line, which must match exactly. If it is not found, the
    // next loop reads nothing and the result is empty.
    while (std::getline(in, line) && line != "export interface Events {") { }
    while (std::getline(in, line) && line != "}") {
        auto const open = line.find('"');
        auto const close = line.find('"', open + 1);
        // For `  "mic-level": MicLevel;` the quotes are at 2 and 12, giving the 9 characters from
        // 3. Lines without a pair of quotes are skipped.
        if (open != std::string::npos && close != std::string::npos)
            found.push_back(line.substr(open + 1, close - open - 1));
    }
    std::ranges::sort(found);
    return found;
}

TEST(Events, ThePageKnowsEveryEventAndNoOther)
{
    std::vector<std::string> native;
    for (auto const& event : ALL_EVENTS)
        native.emplace_back(event.name);
    // Both lists are sorted because order does not matter here; a duplicate on one side still
    // makes them differ.
    std::ranges::sort(native);
    EXPECT_EQ(page_event_names(), native);
}

} // namespace
