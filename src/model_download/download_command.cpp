// model_download/download_command.cpp
#include "model_download/download_command.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "logging/log.h"
#include "model_download/download_state.h"
#include "model_download/manifest.h"
#include "model_download/model_downloader.h"
#include "shell/runtime.h"
#include "transcription/models/model_places.h"

namespace quill::model_download {

namespace {

std::mutex g_download_run;

Result<Manifest> fetch_manifest(ModelDownloader const& downloader, shell::App const& app, std::string const& url)
{
    log::info(log::MODEL_DOWNLOADER, "Fetching manifest from {}", url);
    std::string body;
    auto const on_head = [](ResponseHead const& head) -> Result<void> {
        if (head.status < 200 || head.status > 299)
            return fail(fmt::format("Failed to fetch manifest: HTTP {}", status_text(head.status)));
        return {};
    };
    auto const on_chunk = [&](std::span<char const> chunk) -> Result<void> {
        body.append(chunk.data(), chunk.size());
        return {};
    };
    tl::expected<void, HttpFailure> got;
    try {
        got = app.runtime().run_blocking([&] { return downloader.client().get(url, on_head, on_chunk); });
    } catch (std::exception const& error) {
        return fail(fmt::format("Failed to fetch manifest: {}", error.what()));
    }
    if (!got) {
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
    if (manifest->schema_version != SUPPORTED_MANIFEST_SCHEMA)
        return fail(fmt::format("Unsupported manifest schema version: {} (expected {})", manifest->schema_version, SUPPORTED_MANIFEST_SCHEMA));
    log::info(log::MODEL_DOWNLOADER, "Manifest fetched successfully");
    return manifest;
}

} // namespace

std::string manifest_url()
{
    if (char const* url = std::getenv(MANIFEST_URL_VARIABLE); url && *url)
        return url;
    return QUILL_MANIFEST_URL;
}

Result<void> download_models(shell::App const& app)
{
    std::scoped_lock one_run(g_download_run);
    log::info(log::MAIN, "Starting model download...");
    auto const root = models::models_root_dir();
    if (!root)
        return fail("Unable to determine models directory");
    ModelDownloader const downloader(*root);

    emit_download_state(app, state::FetchingManifest {});
    auto const manifest = QUILL_TRY(fetch_manifest(downloader, app, manifest_url()));

    emit_download_state(app, state::CheckingLocal {});
    if (downloader.verify_local_models(manifest.models)) {
        log::info(log::MAIN, "Models already downloaded");
        emit_download_state(app, state::Complete {});
        return {};
    }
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
        if (downloader.verify_local_model(*model))
            continue;
        if (auto downloaded = download_model_files(downloader, manifest, *model, app); !downloaded)
            return failed(downloaded.error());
    }
    emit_download_state(app, state::Complete {});
    log::info(log::MAIN, "Model download complete");
    return {};
}

} // namespace quill::model_download
