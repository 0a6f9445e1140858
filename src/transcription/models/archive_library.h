// transcription/models/archive_library.h: libarchive, loaded on the first unpacking of a model
// archive, and the table of the functions the unpacking calls.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "common/result.h"
#include "common/shared_library.h"

// Every libarchive function the unpacking calls; the package's link probe takes the same list.
#define QUILL_LIBARCHIVE_FUNCTIONS(X)                                                                       \
    X(archive_read_new) X(archive_read_free) X(archive_read_support_filter_bzip2)                          \
    X(archive_read_support_format_tar) X(archive_read_open_fd) X(archive_read_next_header)                 \
    X(archive_read_data_block) X(archive_error_string) X(archive_filter_code) X(archive_entry_pathname)     \
    X(archive_entry_hardlink) X(archive_entry_symlink) X(archive_entry_filetype) X(archive_entry_size)      \
    X(archive_entry_size_is_set)

#define QUILL_LIBARCHIVE_SONAMES QUILL_SONAME_LIBARCHIVE

namespace quill::models {

struct ArchiveApi {
    QUILL_LIBARCHIVE_FUNCTIONS(QUILL_TABLE_ENTRY)
};

// The table, libarchive loaded by the first call. Fails with "Could not load the model archive
// reader: ..." naming the library or function that is missing; a later call tries again. Any thread.
Result<ArchiveApi const*> archive_api();

// The table, for code that holds a reader (and so runs after archive_api succeeded).
ArchiveApi const& libarchive();

} // namespace quill::models
