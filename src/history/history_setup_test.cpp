// Opening the history at start-up: the data folder is made first, and a bad file stops start-up.
#include "history/history_setup.h"

#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class HistorySetupTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quill-history-setup-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    quill::shell::Folders folders() const
    {
        std::map<std::string, std::string> env { { "HOME", (m_dir / "home").string() },
            { "XDG_DATA_HOME", (m_dir / "not" / "yet" / "there").string() } };
        return quill::shell::Folders(quill::shell::APP_IDENTIFIER, [env](char const* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        });
    }

    fs::path db_path() const { return m_dir / "not" / "yet" / "there" / quill::shell::APP_IDENTIFIER / "transcription_history.db"; }

    fs::path m_dir;
};

} // namespace

TEST_F(HistorySetupTest, CreatesTheMissingDataFolderBeforeOpening)
{
    auto store = quill::history::open_app_history_store(folders());
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(fs::is_regular_file(db_path()));
    ASSERT_TRUE((*store)->insert_history_entry("kept", quill::history::Microphone {}));

    store->reset();
    auto reopened = quill::history::open_app_history_store(folders());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ((*reopened)->list_history(std::nullopt)->size(), 1u);
}

TEST_F(HistorySetupTest, ADatabaseFileThatIsNotADatabaseStopsStartUp)
{
    fs::create_directories(db_path().parent_path());
    std::ofstream(db_path()) << "This is a text file, not a database, and it is long enough to have a header.\n";
    auto store = quill::history::open_app_history_store(folders());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "Failed to initialize history store: Failed to create table: file is not a database");
}
