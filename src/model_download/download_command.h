// model_download/download_command.h: the download_models command.
//
// Fetches the manifest, checks which models are already in place and downloads the missing ones,
// reporting every stage as a "model-download-state" event:
//   everything downloaded   FetchingManifest, CheckingLocal, per file: Downloading..., Verifying,
//                           [Extracting], and at last Complete
//   models already in place FetchingManifest, CheckingLocal, Complete (only when model discovery
//                           finds them complete too, and the model is not one that failed to load)
//   manifest failure        FetchingManifest, then the rejection (no Error event)
//   download failure        the events up to the failing step, Error, then the rejection
//   no models root          no event, only the rejection
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "shell/app.h"

namespace quill::model_download {

inline constexpr std::uint32_t SUPPORTED_MANIFEST_SCHEMA = 1;

// How much of a manifest answer is read. Both lie far above any real manifest (a few kilobytes,
// fetched in well under a second); they keep an answer that never ends from growing the program and
// from holding the run, and with it every later call, for ever.
struct ManifestLimits {
    std::size_t max_bytes { 4 * 1024 * 1024 };
    std::chrono::seconds time_limit { 60 };   // The whole fetch: connecting, headers and body.
};

// QUILLOTRANE_MANIFEST_URL when set and not empty, else the build's MANIFEST_URL.
std::string manifest_url();

// One download run; succeeds when both models are in place at the end: every file of the manifest,
// and the models where model discovery finds them. Otherwise it sends Error and fails with
// "Models are not in place after the download: {}" naming what is missing. A manifest answer past
// limits.max_bytes fails with "Failed to parse manifest: the manifest is larger than the limit of
// 4 MiB", one still running at limits.time_limit with "Failed to fetch manifest: no complete answer
// within the limit of 60 s for url (...)". One run at a time in the
// process: a second call waits for the first to end and then checks again (normally finding
// everything in place at once), so two runs never write the same files. Blocks its thread (a
// runtime worker); the transfers, digests and unpacking run on app's blocking pool.
Result<void> download_models(shell::App const& app, ManifestLimits limits = {});

// The models folder (~/.glimmer-drift/models) as the window shows it, where files placed by hand
// are found; fails with "Unable to determine models directory" when the home folder is unknown.
Result<std::string> models_folder_text();

// Makes the models folder, with its parents, and opens it with the desktop's default handler for
// folders (as a link is opened). Fails with "Could not open the models folder: {reason}".
Result<void> open_models_folder(shell::App const& app);

// Removes what a killed run left in the models folder's "downloads" folder (a partial file can
// be as large as the archive), with a log line for each entry. Waits for a run under way to end
// first. Called once at start; blocking.
void remove_unfinished_downloads();

} // namespace quill::model_download
