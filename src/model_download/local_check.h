// model_download/local_check.h: what of the manifest's models is already on disk, and intact.
//
// Nothing is cached: every check reads the disk afresh. The models root is always passed in and
// never created here. All calls are synchronous and do their file work on the caller's thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "model_download/manifest.h"
#include "shell/app.h"

namespace quill::model_download {

// Whether a text from the manifest may be used as a path below the models root: not absolute
// ("Path must not be absolute: /etc/x"), not empty ("Path is empty"), and made of plain names only
// ("Path contains invalid component: \"..\""). Both "/" and "\" count as separators here, so a
// manifest written for either kind of system is judged the same; repeated and trailing separators
// and "." after the first component are allowed.
Result<void> validate_relative_path(std::string_view text);

// Where a file of the manifest lives once installed: root/extract_dir/"tokens.txt" for an archive
// with an extract_dir (its token table stands for the unpacked archive), else root/target_dir/name,
// else root/name. Fails with validate_relative_path's text for any of the parts it uses.
Result<std::filesystem::path> model_file_path(std::filesystem::path const& root, ModelFile const& file);

// Compares the file's SHA-256, read in pieces of 8 KiB, with expected as text: 64 lowercase
// hexadecimal characters, nothing trimmed, letter case counting. Fails with "Failed to open file
// for checksum: {}", "Failed to read file for checksum: {}" or "Checksum mismatch for {}: expected
// {}, got {}".
Result<void> verify_checksum(std::filesystem::path const& path, std::string_view expected);

// Succeeds when every file of the model is in place and, for plain files, matches its digest. An
// archive counts as in place when the model it unpacks to is complete (tokens, encoder, decoder
// and joiner, as discovery wants them) in its extract_dir, or, without one, in the archive's own
// top folder or the models folder itself; no digest of the unpacked files is computed. Stops at
// the first file that fails, with "Model file path invalid: {}", "Model file missing: {}" (naming
// the missing file, such as ".../encoder*.onnx") or "Model file checksum mismatch: {}".
Result<void> check_local_model(std::filesystem::path const& root, ModelInfo const& model);

// check_local_model as a yes or no; the reason for a no goes to the log as a warning.
bool verify_local_model(std::filesystem::path const& root, ModelInfo const& model);

// verify_local_model of the transcription model and, only when that passed, of the vad model.
bool verify_local_models(std::filesystem::path const& root, Models const& models);

// The models_need_download command: true unless model discovery finds both the transcription
// model's files and the voice-activity model in its search folders (no archive counts, nothing is
// unpacked, no digest is computed) and the model found is not marked as one the speech library
// could not load; true as well when the check itself fails. Runs the file work
// on app's blocking pool and waits for it; never fails.
bool models_need_download(shell::App const& app);

} // namespace quill::model_download
