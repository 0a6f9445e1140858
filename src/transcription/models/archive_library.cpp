// transcription/models/archive_library.cpp
#include "transcription/models/archive_library.h"

namespace quill::models {

namespace {

// Fills one shared table from the header's list of libarchive functions, so a new entry there
// needs no edit here; archive_api must succeed before libarchive is called.
void fill(SymbolResolver& resolve, ArchiveApi& table) { QUILL_LIBARCHIVE_FUNCTIONS(QUILL_RESOLVE_ENTRY) }
OnDemandLibraries<ArchiveApi> g_libarchive("the model archive reader", { QUILL_LIBARCHIVE_SONAMES }, fill);

} // namespace

Result<ArchiveApi const*> archive_api() { return g_libarchive.table(); }

ArchiveApi const& libarchive() { return g_libarchive.loaded(); }

} // namespace quill::models
