// model_download/model_downloader.cpp
#include "model_download/model_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"
#include "model_download/download_state.h"
#include "model_download/file_install.h"
#include "model_download/local_check.h"
#include "shell/runtime.h"
#include "transcription/models/folder_beneath.h"
#include "transcription/models/model_archive.h"
#include "transcription/models/model_files.h"
#include "transcription/models/model_places.h"

namespace quill::model_download {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Runs job on app's blocking pool and waits; an escaping exception becomes `prefix` and its text.
template <typename F>
Result<void> on_blocking_pool(shell::App const& app, char const* prefix, F&& job)
{
    try {
        return app.runtime().run_blocking(std::forward<F>(job));
    } catch (std::exception const& error) {
        return fail(fmt::format("{}{}", prefix, error.what()));
    } catch (...) {
        return fail(fmt::format("{}the task ended without a message", prefix));
    }
}

// The download file of one transfer, in a folder opened below the models folder: created when a
// 2xx answer arrives, removed again unless the transfer completed.
class DownloadFile {
public:
    DownloadFile(models::OwnedFd folder, std::string name)
        : m_folder(std::move(folder))
        , m_name(std::move(name))
    {
    }
    ~DownloadFile()
    {
        m_fd.reset();
        if (m_created && !m_kept)
            ::unlinkat(m_folder.get(), m_name.c_str(), 0);
    }
    DownloadFile(DownloadFile const&) = delete;
    DownloadFile& operator=(DownloadFile const&) = delete;

    Result<void> create()
    {
        // O_NOFOLLOW: a link planted at the download's own name is not written through.
        m_fd = models::OwnedFd(::openat(m_folder.get(), m_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!m_fd)
            return fail(fmt::format("Failed to create file: {}", errno == ELOOP ? "'" + m_name + "' is a link" : os_error_text(errno)));
        m_created = true;
        return {};
    }

    Result<void> write(std::span<char const> bytes)
    {
        while (!bytes.empty()) {
            ssize_t const written = ::write(m_fd.get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return fail(fmt::format("Failed to write chunk: {}", os_error_text(errno)));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return {};
    }

    // Closes the file; a deferred write error surfaces here.
    Result<void> finish()
    {
        if (::close(m_fd.release()) != 0)
            return fail(fmt::format("Failed to flush file: {}", os_error_text(errno)));
        m_kept = true;
        return {};
    }

private:
    models::OwnedFd m_folder;
    std::string m_name;
    models::OwnedFd m_fd;
    bool m_created { false };
    bool m_kept { false };
};

// The download's place below the models root, as a path relative to it.
fs::path download_relative(ModelFile const& file) { return fs::path(DOWNLOADS_DIR) / file.name; }

// Opens the folder of file's download below the models root, making what is missing.
Result<models::OwnedFd> open_download_folder(fs::path const& models_root, ModelFile const& file)
{
    auto const failed = [](std::string why) { return fmt::format("Failed to create download directory: {}", why); };
    std::error_code error;
    fs::create_directories(models_root, error);
    if (error)
        return fail(failed(os_error_text(error.value())));
    auto const root = QUILL_TRY(models::FolderBeneath::open(models_root).map_error(failed));
    return root.folder(download_relative(file).parent_path(), models::Create::Yes).map_error(failed);
}

void remove_download(fs::path const& models_root, ModelFile const& file)
{
    if (auto root = models::FolderBeneath::open(models_root))
        (void)root->remove(download_relative(file));   // What stays is removed at the next start.
}

// Counts one file's bytes and sends its Downloading events.
class ProgressReporter {
public:
    ProgressReporter(shell::App const& app, ModelInfo const& model, ModelFile const& file)
        : m_app(app)
        , m_model(model)
        , m_file(file)
    {
    }

    void start(std::uint64_t total)
    {
        m_total = total;
        m_start = m_last_event = Clock::now();
    }

    void add(std::uint64_t bytes)
    {
        m_bytes += bytes;
        auto const now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last_event) < PROGRESS_EMIT_INTERVAL)
            return;
        send(progress_percentage(m_bytes, m_total), average_speed(m_bytes, now - m_start));
        m_last_event = now;
    }

    void finish() { send(100, 0); }
    std::uint64_t bytes() const { return m_bytes; }

private:
    void send(std::uint8_t percentage, std::uint64_t speed)
    {
        emit_download_state(m_app, state::Downloading { { m_model.name, m_file.name, m_bytes, m_total, percentage, speed } });
    }

    shell::App const& m_app;
    ModelInfo const& m_model;
    ModelFile const& m_file;
    std::uint64_t m_bytes { 0 };
    std::uint64_t m_total { 0 };
    Clock::time_point m_start;
    Clock::time_point m_last_event;
};

// The transfer itself, on the blocking pool.
Result<void> transfer(HttpClient const& client, std::string const& url, models::OwnedFd folder, ModelFile const& file,
    ProgressReporter& progress)
{
    DownloadFile output(std::move(folder), download_relative(file).filename());
    // The manifest states each file's size: an answer larger than that (announced, or arriving
    // without end) is refused before it fills the disk.
    auto const too_large = [&](std::string what) { return fail(fmt::format("Download failed: {} {}", file.name, what)); };
    auto const on_head = [&](ResponseHead const& head) -> Result<void> {
        if (head.status < 200 || head.status > 299)
            return fail(fmt::format("Download failed: HTTP {}", status_text(head.status)));
        if (head.content_length && *head.content_length > file.size_bytes)
            return too_large(fmt::format("is announced as {} bytes, more than the {} bytes the manifest states", *head.content_length,
                file.size_bytes));
        QUILL_TRY(output.create());
        progress.start(head.content_length.value_or(file.size_bytes));
        return {};
    };
    auto const on_chunk = [&](std::span<char const> chunk) -> Result<void> {
        if (chunk.size() > file.size_bytes - std::min(file.size_bytes, progress.bytes()))
            return too_large(fmt::format("goes on past the {} bytes the manifest states", file.size_bytes));
        QUILL_TRY(output.write(chunk));
        progress.add(chunk.size());
        return {};
    };
    if (auto got = client.get(url, on_head, on_chunk); !got) {
        switch (got.error().kind) {
        case HttpFailure::Kind::Handler:
            return fail(std::move(got.error().text));
        case HttpFailure::Kind::Body:
            return fail(fmt::format("Download stream error: {}", got.error().text));
        default:
            return fail(fmt::format("Download request failed: {}", got.error().text));
        }
    }
    return output.finish();
}

// Removes the folder an archive unpacks to, with everything in it, so the archive's model replaces
// it whole: one that would not load may hold a damaged network under a name the archive does not
// bring. The folder's parent is resolved below the models root, so no link leads the removal out.
Result<void> remove_model_folder(fs::path const& root_path, ModelFile const& file)
{
    fs::path const relative = file.extract_dir ? fs::path(*file.extract_dir) : fs::path(models::MODEL_DIR_NAME);
    auto const failed = [&](std::string why) { return fmt::format("Failed to replace {}: {}", models::display_path(root_path / relative), why); };
    auto const root = QUILL_TRY(models::FolderBeneath::open(root_path).map_error(failed));
    auto const trimmed = relative.lexically_normal();
    auto const name = trimmed.has_filename() ? trimmed.filename() : trimmed.parent_path().filename();
    auto const parent_relative = trimmed.has_filename() ? trimmed.parent_path() : trimmed.parent_path().parent_path();
    auto parent = root.folder(parent_relative, models::Create::No);
    if (!parent)
        return {};   // Nothing there to replace.
    // The removal names the entry inside the open parent, so a link there is removed, not followed.
    std::error_code error;
    fs::remove_all(fs::path("/proc/self/fd") / std::to_string(parent->get()) / name, error);
    if (error)
        return fail(failed(os_error_text(error.value())));
    log::info(log::MODEL_DOWNLOADER, "Removed {} to unpack its replacement", models::display_path(root_path / relative));
    return {};
}

} // namespace

Result<void> check_model_paths(ModelDownloader const& downloader, ModelInfo const& model)
{
    for (auto const& file : model.files) {
        QUILL_TRY(downloader.download_path(file));
        QUILL_TRY(model_file_path(downloader.models_root(), file));
    }
    return {};
}

ModelDownloader::ModelDownloader(fs::path models_root, HttpOptions options)
    : m_models_root(std::move(models_root))
    , m_client(std::move(options))
{
}

Result<fs::path> ModelDownloader::download_path(ModelFile const& file) const
{
    QUILL_TRY(validate_relative_path(file.name));
    return m_models_root / DOWNLOADS_DIR / file.name;
}

bool ModelDownloader::verify_local_model(ModelInfo const& model) const { return model_download::verify_local_model(m_models_root, model); }

bool ModelDownloader::verify_local_models(Models const& models) const { return model_download::verify_local_models(m_models_root, models); }

Result<void> download_file(ModelDownloader const& downloader, Manifest const& manifest, ModelInfo const& model,
    ModelFile const& file, shell::App const& app)
{
    auto const url = manifest.base_url + "/" + file.path;
    QUILL_TRY(downloader.download_path(file));
    auto folder = QUILL_TRY(open_download_folder(downloader.models_root(), file));
    if (auto free = models::free_bytes_at(folder.get()); free && *free < file.size_bytes)
        return fail(fmt::format("Not enough free space to download {}: {} needed, {} free in {}", file.name,
            models::byte_count_text(file.size_bytes), models::byte_count_text(*free), models::display_path(downloader.models_root())));
    log::info(log::MODEL_DOWNLOADER, "Downloading {} from {}", file.name, url);

    ProgressReporter progress(app, model, file);
    QUILL_TRY(on_blocking_pool(app, "Download stream error: ", [&] { return transfer(downloader.client(), url, std::move(folder), file, progress); }));
    progress.finish();
    log::info(log::MODEL_DOWNLOADER, "Download complete: {} ({} bytes)", file.name, progress.bytes());
    return {};
}

Result<void> download_model_files(ModelDownloader const& downloader, Manifest const& manifest, ModelInfo const& model,
    shell::App const& app, Replace replace)
{
    log::info(log::MODEL_DOWNLOADER, "Downloading model: {}", model.name);
    QUILL_TRY(check_model_paths(downloader, model));
    auto const& root = downloader.models_root();
    for (auto const& file : model.files) {
        QUILL_TRY(download_file(downloader, manifest, model, file, app));
        auto const downloaded = QUILL_TRY(downloader.download_path(file));
        // Whatever happens below, the download is of no further use unless it became the installed file.
        Result<void> installed = [&]() -> Result<void> {
            emit_download_state(app, state::Verifying { file.name });
            QUILL_TRY(on_blocking_pool(app, "Checksum task failed: ", [path = downloaded, digest = file.sha256] { return verify_checksum(path, digest); }));
            if (!file.extract)
                return install_model_file(root, downloaded, file);
            emit_download_state(app, state::Extracting { file.name });
            return on_blocking_pool(app, "Extract task failed: ", [path = downloaded, root, &file, replace]() -> Result<void> {
                if (replace == Replace::Yes)
                    QUILL_TRY(remove_model_folder(root, file));
                return extract_archive(path, root);
            });
        }();
        if (file.extract || !installed)
            remove_download(root, file);
        QUILL_TRY(std::move(installed));
    }
    log::info(log::MODEL_DOWNLOADER, "Model download complete: {}", model.name);
    return {};
}

} // namespace quill::model_download
