// history/history_setup.cpp
#include "history/history_setup.h"

#include <system_error>

namespace quill::history {

Result<std::shared_ptr<HistoryStore>> open_app_history_store(shell::Folders const& folders)
{
    auto dir = folders.app_data_dir();
    if (!dir)
        return fail("Failed to get app data dir: " + dir.error());
    auto path = *dir / HISTORY_DB_FILE;
    // A folder that cannot be made is not reported here: opening the database then says why.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    auto store = open_history_store(path);
    if (!store)
        return fail("Failed to initialize history store: " + store.error());
    return store;
}

} // namespace quill::history
