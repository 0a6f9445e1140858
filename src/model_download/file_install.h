// model_download/file_install.h: putting a verified download in its place below the models root.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "model_download/manifest.h"

namespace quill::model_download {

// Unpacks a bzip2-compressed tar into destination through the strict unpacking of
// transcription/models (a temporary folder first, moved into place only when the whole archive was
// read). Fails with "Failed to open archive: {}", "Failed to read archive entries: {}", "Invalid
// archive entry: {}", "Archive entry attempted to write outside models directory" or "Failed to
// extract archive entry: {}". Blocking.
Result<void> extract_archive(std::filesystem::path const& archive, std::filesystem::path const& destination);

// Moves source to model_file_path(models_root, file), replacing what is there: a rename, or where
// that fails (another file system) a copy through a temporary sibling of the target, so the target
// is never left half written. Nothing to do when source is the target. The target's folder (and
// source's, when it lies below models_root) is resolved below the models root, so a link planted
// there cannot lead the file outside. Fails with validate_relative_path's text, "Failed to create
// target directory: {}" (also "'t' leads outside {root}") or "Failed to copy file: {}".
Result<void> install_model_file(std::filesystem::path const& models_root, std::filesystem::path const& source,
    ModelFile const& file);

} // namespace quill::model_download
