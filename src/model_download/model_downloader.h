// model_download/model_downloader.h: bringing the files of one manifest model onto the disk.
//
// For each file in turn: download it into the "downloads" folder of the models root while sending
// "model-download-state" progress, check its SHA-256, then unpack it (an archive) into the models
// root or move it (a plain file) to its place. The next file begins only when the previous one is
// installed. Nothing is resumed: every file starts from its first byte.
//
// What a failure leaves on disk: no new file in the downloads folder (a partial, unverified or
// unpackable download is removed), no half-unpacked archive (unpacking goes through a temporary
// folder), and every file installed before the failure.
//
// Every file and folder created, renamed, removed or opened for writing here is resolved below a
// descriptor of the models root (folder_beneath.h): a link in it, "downloads" included, leads
// nowhere outside, and such a path fails with "'downloads' leads outside {root}".
#pragma once

#include <filesystem>

#include "common/result.h"
#include "model_download/http_client.h"
#include "model_download/manifest.h"
#include "shell/app.h"

namespace quill::model_download {

inline constexpr char const* DOWNLOADS_DIR = "downloads";

// Carries the models root and the HTTP client through one download run.
class ModelDownloader {
public:
    explicit ModelDownloader(std::filesystem::path models_root, HttpOptions options = http_options_from_environment());

    std::filesystem::path const& models_root() const { return m_models_root; }
    HttpClient const& client() const { return m_client; }

    // models_root/"downloads"/name, or validate_relative_path's text for the name. Creates nothing.
    Result<std::filesystem::path> download_path(ModelFile const& file) const;

    bool verify_local_model(ModelInfo const& model) const;
    bool verify_local_models(Models const& models) const;

private:
    std::filesystem::path m_models_root;
    HttpClient m_client;
};

// Checks every file's name, target_dir and extract_dir with validate_relative_path, before any
// byte is requested or written.
Result<void> check_model_paths(ModelDownloader const& downloader, ModelInfo const& model);

// Whether an archive's model folder is removed before the archive is unpacked (a model that did
// not load), or the archive is unpacked over it.
enum class Replace { No, Yes };

// Downloads, verifies and installs every file of model, in list order; the first failure ends it
// with its text. check_model_paths runs first. Blocking work (the transfer, the digest, the unpacking) runs on app's blocking pool;
// call from a runtime worker.
Result<void> download_model_files(ModelDownloader const& downloader, Manifest const& manifest, ModelInfo const& model,
    shell::App const& app, Replace replace = Replace::No);

// One file: GET base_url + "/" + path into its download path, with Downloading events at most
// every PROGRESS_EMIT_INTERVAL and a last one at 100 %. The file is created only after a 2xx
// answer and removed again when the transfer fails. Nothing is requested when the downloads
// folder's file system has less free space than the file's size_bytes ("Not enough free space to
// download {name}: {needed} needed, {free} free in {root}"), and an answer whose Content-Length or
// body exceeds size_bytes fails at once ("Download failed: {name} is announced as {length} bytes,
// more than the {size} bytes the manifest states", "... {name} goes on past the {size} bytes the
// manifest states").
Result<void> download_file(ModelDownloader const& downloader, Manifest const& manifest, ModelInfo const& model,
    ModelFile const& file, shell::App const& app);

} // namespace quill::model_download
