// model_download/download_command.cpp
#include "model_download/download_command.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "common/environment.h"
#include "logging/log.h"
#include "model_download/download_state.h"
#include "model_download/local_check.h"
#include "model_download/manifest.h"
#include "model_download/model_downloader.h"
#include "common/text.h"
#include "shell/runtime.h"
#include "transcription/models/model_discovery.h"
#include "transcription/models/model_files.h"
#include "transcription/models/model_places.h"

namespace quill::model_download {

namespace fs = std::filesystem;

namespace {

// Carries out a whole model download run: it fetches and parses the manifest, compares it with the
// models on disk, fetches what is missing and confirms that model discovery finds the result.
// Failures travel back as Result values, and once the manifest has been accepted they also go out
// as an Error state. One mutex serialises the runs and the start-up cleanup, since both work in
// the downloads folder. The other functions give the models folder as text or open it on the
// desktop.
std::mutex g_download_run;

// "4 MiB", or the count of bytes where it is no whole number of KiB or MiB.
std::string byte_size_text(std::size_t bytes)
{
    // The larger unit is tried first and is used when it divides evenly, so the figure is exact:
    // 4194304 gives "4 MiB", 2048 gives "2 KiB" and 1536 gives "1536 bytes". Zero gives "0 MiB".
    if (bytes % (1 << 20) == 0)
        return fmt::format("{} MiB", bytes >> 20);
    if (bytes % (1 << 10) == 0)
        return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

Result<Manifest> fetch_manifest(ModelDownloader const& downloader, shell::App const& app, std::string const& url, ManifestLimits limits)
{
    log::info(log::MODEL_DOWNLOADER, "Fetching manifest from {}", url);
    std::string body;
    // A status outside 200 to 299 ends the fetch here. The text comes back as a failure of kind
    // Handler and is passed on below as it stands.
    auto const on_head = [](ResponseHead const& head) -> Result<void> {
        if (head.status < 200 || head.status > 299)
            return fail(fmt::format("Failed to fetch manifest: HTTP {}", status_text(head.status)));
        return {};
    };
    auto const on_chunk = [&](std::span<char const> chunk) -> Result<void> {
        // A chunk is refused before it is appended, so body never grows past max_bytes and the
        // subtraction cannot wrap. With a limit of 4194304 and 4194300 bytes held, a chunk of 4
        // bytes still fits and one of 5 is refused.
        if (chunk.size() > limits.max_bytes - body.size())
            return fail(fmt::format("Failed to parse manifest: the manifest is larger than the limit of {}", byte_size_text(limits.max_bytes)));
        body.append(chunk.data(), chunk.size());
        return {};
    };
    Result<void, HttpFailure> got;
    try {
        // The lambda uses this function's locals by reference, which holds because run_blocking
        // waits for it to end.
        got = app.runtime().run_blocking([&] { return downloader.client().get(url, on_head, on_chunk, limits.time_limit); });
    } catch (std::exception const& error) {
        return fail(fmt::format("Failed to fetch manifest: {}", error.what()));
    }
    if (!got) {
        // Texts from on_head and on_chunk already begin with their own prefix, so another one
        // would double it. The remaining kinds are told apart by stage: a bad body is a parse
        // failure, the rest are fetch failures.
        switch (got.error().kind) {
        case HttpFailure::Kind::Handler:
            return fail(std::move(got.error().text));
        case HttpFailure::Kind::Body:
            return fail(fmt::format("Failed to parse manifest: {}", got.error().text));
        default:
            return fail(fmt::format("Failed to fetch manifest: {}", got.error().text));
        }
    }
    auto manifest = parse_manifest(body);
    if (!manifest)
        return fail(fmt::format("Failed to parse manifest: {}", manifest.error()));
    // Looked at after parsing, so a text that does not parse is reported as such, whatever version
    // it states.
    if (manifest->schema_version != SUPPORTED_MANIFEST_SCHEMA)
        return fail(fmt::format("Unsupported manifest schema version: {} (expected {})", manifest->schema_version, SUPPORTED_MANIFEST_SCHEMA));
    log::info(log::MODEL_DOWNLOADER, "Manifest fetched successfully");
    return manifest;
}

// What the warm-up will look for after a run: every file the manifest names, and the models where
// model discovery finds them (an archive whose extract_dir is not the model folder leaves files
// that nothing loads, and the warm-up would ask for a download again).
Result<void> check_models_in_place(ModelDownloader const& downloader, Models const& models, fs::path const& root)
{
    auto const missing = [](std::string what) { return fail(fmt::format("Models are not in place after the download: {}", what)); };
    // The manifest's files come before discovery because this check can name the exact file that
    // is missing, while discovery's answer names the folder.
    for (auto const* model : { &models.transcription, &models.vad }) {
        if (auto checked = check_local_model(downloader.models_root(), *model); !checked)
            return missing(checked.error());
    }
    if (!models::model_files_present())
        return missing(fmt::format("no transcription model in {}", models::display_path(root / models::MODEL_DIR_NAME)));
    if (auto vad = models::silero_vad_model_path(); !vad)
        return missing(vad.error());
    return {};
}

} // namespace

std::string manifest_url()
{
    if (char const* url = env::get(env::QUILLOTRANE_MANIFEST_URL); url && *url)
        return url;
    return QUILL_MANIFEST_URL;
}

Result<void> download_models(shell::App const& app, ManifestLimits limits)
{
    // Held for the whole run, manifest fetch included, so a waiting call reads both the manifest
    // and the disk after the run before it has ended.
    std::scoped_lock one_run(g_download_run);
    log::info(log::MAIN, "Starting model download...");
    auto const root = models::models_root_dir();
    if (!root)
        return fail("Unable to determine models directory");
    ModelDownloader const downloader(*root);

    emit_download_state(app, state::FetchingManifest {});
    // A manifest failure returns straight from here, before failed exists, so no Error state is
    // sent for it.
    auto const manifest = QUILL_TRY(fetch_manifest(downloader, app, manifest_url(), limits));

    emit_download_state(app, state::CheckingLocal {});
    // A model that is there but did not load is downloaded again, and replaces what is there.
    auto const unloadable = models::model_unloadable();
    // The mark is looked at before the files, because a model cut short still has every file in
    // place and could otherwise end the run here as complete.
    if (unloadable)
        log::info(log::MAIN, "The model in place could not be loaded ({}); downloading it again", *unloadable);
    else if (downloader.verify_local_models(manifest.models) && check_models_in_place(downloader, manifest.models, *root)) {
        log::info(log::MAIN, "Models already downloaded");
        emit_download_state(app, state::Complete {});
        return {};
    }
    // The page and the caller get the same text. The event takes a copy, so the message can be
    // moved into the failure afterwards.
    auto const failed = [&](std::string message) {
        emit_download_state(app, state::Error { message });
        return fail(std::move(message));
    };
    // A path that leaves the models folder refuses the whole manifest before any byte is written.
    for (auto const* model : { &manifest.models.transcription, &manifest.models.vad }) {
        if (auto checked = check_model_paths(downloader, *model); !checked)
            return failed(checked.error());
    }
    for (auto const* model : { &manifest.models.transcription, &manifest.models.vad }) {
        // The mark concerns the transcription model, so the VAD model is still skipped when its
        // own file verifies.
        bool const replace = unloadable && model == &manifest.models.transcription;
        if (!replace && downloader.verify_local_model(*model))
            continue;
        if (auto downloaded = download_model_files(downloader, manifest, *model, app, replace ? Replace::Yes : Replace::No); !downloaded)
            return failed(downloaded.error());
    }
    if (auto in_place = check_models_in_place(downloader, manifest.models, *root); !in_place)
        return failed(in_place.error());
    // The warm-up that follows loads the new model, and marks it again if that fails too.
    models::clear_model_unloadable();
    emit_download_state(app, state::Complete {});
    log::info(log::MAIN, "Model download complete");
    return {};
}

Result<std::string> models_folder_text()
{
    auto const root = models::models_root_dir();
    if (!root)
        return fail("Unable to determine models directory");
    return models::display_path(*root);
}

Result<void> open_models_folder(shell::App const& app)
{
    auto const root = models::models_root_dir();
    if (!root)
        return fail("Could not open the models folder: Unable to determine models directory");
    std::error_code error;
    // A folder that exists already is no error for create_directories, so the call also serves
    // when models are installed.
    fs::create_directories(*root, error);
    if (error)
        return fail(fmt::format("Could not open the models folder: {}", os_error_text(error.value())));
    auto const& opener = app.facilities().url_opener;
    if (!opener)
        return fail("Could not open the models folder: no URL opener is available");
    if (auto opened = opener->open_path(*root); !opened)
        return fail("Could not open the models folder: " + opened.error());
    return {};
}

void remove_unfinished_downloads()
{
    // Without the lock, the loop below could delete the partial file of a run that is still
    // writing it.
    std::scoped_lock one_run(g_download_run);
    auto const root = models::models_root_dir();
    if (!root)
        return;
    auto const folder = *root / DOWNLOADS_DIR;
    // A downloads folder that is a link is left alone, since the loop would delete entries of the
    // folder it leads to. With the error_code overloads a missing folder simply reads as no
    // directory and ends the call quietly.
    std::error_code error;
    // Only what a run leaves while it transfers or checks a file lies here; no run is going on now.
    if (fs::is_symlink(folder, error) || !fs::is_directory(folder, error))
        return;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from the iterator's error, so an entry that cannot be removed is logged and
        // the loop goes on to the next, while a failure to read the folder ends it.
        std::error_code removed;
        auto const path = it->path();
        fs::remove_all(path, removed);
        if (removed)
            log::warn(log::MODEL_DOWNLOADER, "Could not remove the unfinished download {}: {}", models::display_path(path),
                os_error_text(removed.value()));
        else
            log::info(log::MODEL_DOWNLOADER, "Removed the unfinished download {} that an earlier run left", models::display_path(path));
    }
}

} // namespace quill::model_download
