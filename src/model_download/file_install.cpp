// model_download/file_install.cpp
#include "model_download/file_install.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"
#include "model_download/local_check.h"
#include "transcription/models/model_archive.h"
#include "transcription/models/model_files.h"

namespace quill::model_download {

namespace fs = std::filesystem;

namespace {

// Copies source to a temporary sibling of target and renames it into place.
Result<void> copy_into_place(fs::path const& source, fs::path const& target)
{
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".copying-XXXXXX")).native();
    int const fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return fail(os_error_text(errno));
    ::close(fd);
    fs::path const temporary(pattern);
    std::error_code error;
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail(os_error_text(error.value()));
    }
    return {};
}

} // namespace

Result<void> extract_archive(fs::path const& archive, fs::path const& destination)
{
    log::info(log::MODEL_DOWNLOADER, "Extracting archive: {}", models::display_path(archive));
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return fail(fmt::format("Failed to extract archive entry: {}", os_error_text(error.value())));

    auto unpacked = models::unpack_archive(archive, destination);
    if (!unpacked) {
        auto const& [stage, reason] = unpacked.error();
        switch (stage) {
        case models::UnpackStage::OpenArchive:
            return fail(fmt::format("Failed to open archive: {}", reason));
        case models::UnpackStage::ReadEntries:
            return fail(fmt::format("Failed to read archive entries: {}", reason));
        case models::UnpackStage::ReadEntry:
            return fail(fmt::format("Invalid archive entry: {}", reason));
        case models::UnpackStage::EntryOutside:
            return fail("Archive entry attempted to write outside models directory");
        case models::UnpackStage::CreateFolder:
        case models::UnpackStage::WriteEntry:
            return fail(fmt::format("Failed to extract archive entry: {}", reason));
        }
    }
    log::info(log::MODEL_DOWNLOADER, "Archive extracted to {}", models::display_path(destination));
    return {};
}

Result<void> install_model_file(fs::path const& models_root, fs::path const& source, ModelFile const& file)
{
    auto const target = QUILL_TRY(model_file_path(models_root, file));
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        return fail(fmt::format("Failed to create target directory: {}", os_error_text(error.value())));
    if (source == target)
        return {};   // Already in place (a target_dir of "downloads").

    fs::rename(source, target, error);
    if (error) {
        QUILL_TRY(copy_into_place(source, target).map_error([](std::string why) { return fmt::format("Failed to copy file: {}", why); }));
        std::error_code ignored;
        fs::remove(source, ignored);
    }
    log::info(log::MODEL_DOWNLOADER, "File moved to {}", models::display_path(target));
    return {};
}

} // namespace quill::model_download
