// common/atomic_file.h: replacing a file's whole content, so a reader sees the old file or the new
// one, never part of either.
//
// The new content goes to a temporary file in the same folder, is flushed to disk and renamed over
// the file. A write that fails (a full disk, a file size limit, a folder that refuses new files)
// leaves the file as it was and no temporary behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <tl/expected.hpp>

#include "common/result.h"

namespace quill {

// Why a replacement failed, for callers that word the failure themselves.
struct FileReplaceFailure {
    enum class Step {
        FindTarget,        // Following the links failed; reason is "'{link}': {system's text}".
        CreateTemporary,   // No temporary file could be made beside the file.
        Write,             // Writing, flushing or renaming the temporary failed.
    };
    Step step;
    std::filesystem::path file;   // The file replaced: the given path, or the end of its links.
    std::string reason;           // The system's text, as os_error_text gives it.
};

// Replaces the file's content with content, the new file getting mode. When link_or_file is a
// symbolic link (or a chain of them) the file at the chain's end is replaced, or made if it is
// missing, and the links stay. The file's folder must exist.
Result<void, FileReplaceFailure> replace_file_content(
    std::filesystem::path const& link_or_file, std::string_view content, mode_t mode);

// The same, failing with one text:
//   "Could not write '{link_or_file}': {reason}"                when the links cannot be followed
//   "Could not create a temporary file beside '{file}': {reason}"
//   "Could not write '{file}': {reason}"
Result<void> write_file_atomically(std::filesystem::path const& link_or_file, std::string_view content, mode_t mode);

} // namespace quill
