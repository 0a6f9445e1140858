// model_download/download_command.h: the download_models command.
//
// Fetches the manifest, checks which models are already in place and downloads the missing ones,
// reporting every stage as a "model-download-state" event:
//   everything downloaded   FetchingManifest, CheckingLocal, per file: Downloading..., Verifying,
//                           [Extracting], and at last Complete
//   models already in place FetchingManifest, CheckingLocal, Complete
//   manifest failure        FetchingManifest, then the rejection (no Error event)
//   download failure        the events up to the failing step, Error, then the rejection
//   no models root          no event, only the rejection
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "shell/app.h"

namespace quill::model_download {

inline constexpr std::uint32_t SUPPORTED_MANIFEST_SCHEMA = 1;
// Overrides the manifest's address, for tests and for users behind a mirror of their own.
inline constexpr char const* MANIFEST_URL_VARIABLE = "QUILLOTRANE_MANIFEST_URL";

// QUILLOTRANE_MANIFEST_URL when set and not empty, else the build's MANIFEST_URL.
std::string manifest_url();

// One download run; succeeds when both models are in place at the end. One run at a time in the
// process: a second call waits for the first to end and then checks again (normally finding
// everything in place at once), so two runs never write the same files. Blocks its thread (a
// runtime worker); the transfers, digests and unpacking run on app's blocking pool.
Result<void> download_models(shell::App const& app);

} // namespace quill::model_download
