// The history commands on a real database: JSON form of entries and when "history-updated" is sent.
#include "history/history_commands.h"

#include <gtest/gtest.h>

#include "fixtures/event_recorder.h"
#include "shell/bridge.h"
#include "fixtures/test_support.h"

using namespace quill::history;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty database in its
// own folder. Members are destroyed in reverse order: m_store lets go of the database before m_dir
// goes.
class HistoryCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // m_store without checking it.
        auto store = open_history_store(m_dir / "transcription_history.db");
        ASSERT_TRUE(store) << store.error();
        m_store = *store;
    }

    quill::fixtures::TempDir m_dir;
    std::shared_ptr<HistoryStore> m_store;
    quill::fixtures::EventRecorder m_events { {}, quill::fail("no window") };   // A failed send must not fail the command.
    // Bound while the fixture is constructed, so it must stay declared after m_events.
    quill::shell::App const& m_app = m_events.app();
};

} // namespace

// Covers a file with a duration, a file without one and a microphone entry. Comparing the dumped
// text, not the parsed values, is what pins the key order and the explicit nulls.
TEST(HistoryEntryJson, CarriesAllSixKeysInOrder)
{
    struct Case {
        HistoryEntry entry;
        char const* json;
    };
    Case const cases[] = {
        { { 7, "a talk", 1700000000000, ImportedFile { "talk.mp3", 61000 } },
            R"({"id":7,"text":"a talk","createdAt":1700000000000,"sourceType":"imported_file","sourceName":"talk.mp3","durationMs":61000})" },
        { { 8, "clip", 5, ImportedFile { "clip.wav", std::nullopt } },
            R"({"id":8,"text":"clip","createdAt":5,"sourceType":"imported_file","sourceName":"clip.wav","durationMs":null})" },
        { { 9, "", 6, Microphone {} },
            R"({"id":9,"text":"","createdAt":6,"sourceType":"microphone","sourceName":null,"durationMs":null})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_json(c.entry).dump(), c.json);
    // The vector type is spelled out because to_json also has an overload for a single entry.
    EXPECT_EQ(to_json(std::vector<HistoryEntry> {}).dump(), "[]");
}

// Compares the hand-written text with the JSON library's output after each has been wrapped as a
// bridge answer, so a difference in escaping, repair or number format shows up as unequal bytes.
TEST(HistoryEntryJson, WrittenTextIsTheBridgesAnswerByteForByte)
{
    // Texts that the JSON writer escapes or repairs, each as a transcript and as a file name.
    std::string const texts[] = {
        "plain words",
        "",
        "quote \" and backslash \\ and slash /",
        std::string("controls \b\f\n\r\t \x01 \x1f \x7f and NUL ") + '\0' + " inside",
        "caf\u00e9, \u2028 line and \u2029 paragraph separators, \ufeff, \u20ac",
        "emoji \U0001F600 and \U0010FFFF at the top",
        "lone \xff byte",
        "cut short \xe2\x82",
        "overlong \xc0\xaf slash",
        "surrogate \xed\xa0\x80 half",
        "past the top \xf4\x90\x80\x80",
        "\xe2\x82 valid after a cut \u00e9",
    };
    // Each text gives three entries: as a microphone transcript with a negative time, as a file
    // name with no duration, and as a transcript with the largest time and smallest duration. The
    // last one exercises the longest number append_number must hold.
    std::vector<HistoryEntry> entries;
    std::int64_t id = 1;
    for (auto const& text : texts) {
        entries.push_back({ id++, text, -5, Microphone {} });
        entries.push_back({ id++, "x", 1700000000000, ImportedFile { text, std::nullopt } });
        entries.push_back({ id++, text, INT64_MAX, ImportedFile { "talk.mp3", INT64_MIN } });
    }
    // Entries are compared one at a time first so that a failure names the entry.
    for (auto const& one : entries) {
        std::vector<HistoryEntry> const single { one };
        EXPECT_EQ(quill::shell::answer_text_message(3, to_json_text(single)), quill::shell::answer_message(3, to_json(single)))
            << "entry " << one.id;
    }
    // The whole list in one answer also covers the commas between entries, and that repairing one
    // bad string leaves its neighbours intact.
    EXPECT_EQ(quill::shell::answer_text_message(4, to_json_text(entries)), quill::shell::answer_message(4, to_json(entries)));
    EXPECT_EQ(to_json_text({}), "[]");
}

TEST_F(HistoryCommandsTest, SavingStoresTheTextUnchangedAndAnnouncesIt)
{
    // Empty text is a valid entry; nothing on this path rejects or trims it.
    auto saved = save_transcription_entry(m_app, *m_store, "");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->text, "");
    EXPECT_EQ(saved->source, TranscriptionSource(Microphone {}));
    auto padded = save_transcription_entry(m_app, *m_store, "  spaced  ");
    ASSERT_TRUE(padded) << padded.error();

    // Two saves, two events. The recorder was set up to fail its sends, yet both commands above
    // succeeded.
    EXPECT_EQ(m_events.lines(), (std::vector<std::string> { "history-updated null", "history-updated null" }));
    auto listed = get_transcription_history(*m_store, std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[1], *saved);
    // The query is not trimmed either: its surrounding spaces must be found in the stored text,
    // which only the padded entry has.
    EXPECT_EQ(search_transcription_history(*m_store, "  spaced  ").value(), std::vector<HistoryEntry> { *padded });
}

TEST_F(HistoryCommandsTest, DeletingAnnouncesOnlyADeletionThatHappened)
{
    auto saved = save_transcription_entry(m_app, *m_store, "to delete");
    ASSERT_TRUE(saved) << saved.error();
    // Drops the event of the save above, so that the checks below see only what the deletions
    // send.
    m_events.clear();

    // The only entry in this new database has id 1, so 42 matches no row.
    auto missing = delete_transcription_entry(m_app, *m_store, 42);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Entry with id 42 not found");
    EXPECT_TRUE(m_events.lines().empty());

    ASSERT_TRUE(delete_transcription_entry(m_app, *m_store, saved->id));
    EXPECT_EQ(m_events.lines(), std::vector<std::string> { "history-updated null" });
    EXPECT_TRUE(get_transcription_history(*m_store, std::nullopt)->empty());
}

TEST_F(HistoryCommandsTest, ListingAndSearchingSendNoEvent)
{
    // Inserted through the store directly, since the save command would send an event of its own.
    ASSERT_TRUE(m_store->insert_history_entry("quiet", Microphone {}));
    // A limit of 0 returns nothing although an entry exists, whereas the empty query further down
    // matches every entry.
    EXPECT_TRUE(get_transcription_history(*m_store, 0)->empty());
    EXPECT_EQ(get_transcription_history(*m_store, std::nullopt)->size(), 1u);
    EXPECT_EQ(search_transcription_history(*m_store, "")->size(), 1u);
    EXPECT_TRUE(m_events.lines().empty());
}
