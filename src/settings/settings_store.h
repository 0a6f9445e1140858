// settings/settings_store.h: the JSON key-value store file that keeps the settings.
//
// The store file is one JSON object; each key holds one value. Saving rewrites the whole file through
// a temporary file in the same folder, so a reader sees either the old or the new file, never half.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/atomic_file.h"   // write_file_atomically, for the store and the other settings files.
#include "common/json.h"
#include "common/result.h"

namespace quill {

// The file's whole content. Fails with the system's text; `missing` is set when there is no file.
Result<std::string> read_whole_file(std::filesystem::path const& path, bool* missing = nullptr);

class JsonStore {
public:
    // Reads the store (through the strict reader, so nesting is limited). A missing file, or one
    // that does not hold a JSON object, starts an empty store (the next save replaces it); a file
    // that cannot be read, or one that is well-formed JSON nested too deeply to read, fails.
    static Result<JsonStore> open(std::filesystem::path path);

    void set(std::string const& key, Json value);
    // Writes the store, creating its folder when missing.
    Result<void> save() const;

private:
    JsonStore(std::filesystem::path path, Json entries);

    std::filesystem::path m_path;
    Json m_entries;
};

} // namespace quill
