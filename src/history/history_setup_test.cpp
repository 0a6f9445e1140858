// Opening the history at start-up: the data folder is made first, and a bad file stops start-up.
#include "history/history_setup.h"

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace fs = std::filesystem;

namespace {

class HistorySetupTest : public testing::Test {
protected:
    // Points the data folder at a path with several missing levels below the temporary folder, so
    // opening has to create all of them.
    quill::shell::Folders folders() const
    {
        return quill::fixtures::folders_with({ { "HOME", (m_dir / "home").string() },
            { "XDG_DATA_HOME", (m_dir / "not" / "yet" / "there").string() } });
    }

    // The file name is written out instead of taken from HISTORY_DB_FILE, so changing that
    // constant makes the first test fail.
    fs::path db_path() const { return m_dir / "not" / "yet" / "there" / quill::shell::APP_IDENTIFIER / "transcription_history.db"; }

    quill::fixtures::TempDir m_dir;
};

} // namespace

TEST_F(HistorySetupTest, CreatesTheMissingDataFolderBeforeOpening)
{
    auto store = quill::history::open_app_history_store(folders());
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(fs::is_regular_file(db_path()));
    ASSERT_TRUE((*store)->insert_history_entry("kept", quill::history::Microphone {}));

    // Releases the only owner of the store, so the entry is then read through a new connection and
    // must have come from the file.
    store->reset();
    auto reopened = quill::history::open_app_history_store(folders());
    ASSERT_TRUE(reopened) << reopened.error();
    // The second opening also ran the table, index and column steps on a finished schema, and they
    // left the row alone.
    EXPECT_EQ((*reopened)->list_history(std::nullopt)->size(), 1u);
}

TEST_F(HistorySetupTest, ADatabaseFileThatIsNotADatabaseStopsStartUp)
{
    fs::create_directories(db_path().parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the open.
    std::ofstream(db_path()) << "This is a text file, not a database, and it is long enough to have a header.\n";
    auto store = quill::history::open_app_history_store(folders());
    ASSERT_FALSE(store);
    // SQLite reads the file header only when a statement needs it, so the open itself succeeds and
    // the table step reports the error.
    EXPECT_EQ(store.error(), "Failed to initialize history store: Failed to create table: file is not a database");
}
