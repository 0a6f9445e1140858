// model_download/file_install.cpp
#include "model_download/file_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"
#include "model_download/local_check.h"
#include "transcription/models/folder_beneath.h"
#include "transcription/models/model_archive.h"
#include "transcription/models/model_files.h"

namespace quill::model_download {

namespace fs = std::filesystem;

namespace {

using models::Create;
using models::FolderBeneath;
using models::OwnedFd;

// A folder open, and the name of one entry in it.
struct Place {
    // Keeping the folder open pins it: later calls act on this descriptor plus a bare name, so
    // swapping a component of the path in between does not redirect them.
    OwnedFd folder;
    std::string name;
};

// The folder holding source: opened below the models folder when source lies there, so that a link
// planted on the way cannot lead the rename out; as given otherwise.
Result<Place> source_place(FolderBeneath const& root, fs::path const& source)
{
    // This compares the paths as text and does not touch the disk. With root /m, the source
    // /m/downloads/a.onnx gives downloads/a.onnx, while /tmp/a.onnx gives ../tmp/a.onnx, whose
    // first component sends it to the plain open below. An empty result means that no relative
    // form exists.
    auto const relative = source.lexically_relative(root.path());
    if (!relative.empty() && *relative.begin() != "..")
        return Place { QUILL_TRY(root.folder(relative.parent_path(), Create::No)), relative.filename() };
    OwnedFd folder(::open(source.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return fail(os_error_text(errno));
    return Place { std::move(folder), source.filename() };
}

// Folders are compared by device and inode, so two spellings of one folder still match. A failed
// fstat counts as different, and the install then goes on to the rename.
bool same_place(Place const& a, Place const& b)
{
    struct stat first {};
    struct stat second {};
    return a.name == b.name && ::fstat(a.folder.get(), &first) == 0 && ::fstat(b.folder.get(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Copies until read reports the end, so no size is needed beforehand. Both descriptors stay with
// the caller, and the output may hold part of the data after a failure.
Result<void> copy_bytes(int from, int to)
{
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t const got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return {};
        if (got < 0) {
            // A signal arrived before any byte was read, so the same read is simply repeated.
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        // write may take fewer bytes than offered: if 40000 of 65536 go out first, the next call
        // starts at offset 40000 and offers the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            ssize_t const written = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (written < 0 && errno != EINTR)
                return fail(os_error_text(errno));
            // An interrupted write returns -1, which counts as 0 here, so the same bytes are
            // offered again.
            done += std::max<ssize_t>(written, 0);
        }
    }
}

// Copies source to a temporary sibling of target and renames it into place, so the target is
// never half written.
Result<void> copy_into_place(Place const& source, Place const& target)
{
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so no bytes of a
    // file elsewhere are copied.
    OwnedFd input(::openat(source.folder.get(), source.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input)
        return fail(os_error_text(errno));
    std::random_device random;
    std::string temporary;
    OwnedFd output;
    // O_EXCL turns a name already taken into EEXIST, which leads to another draw. Any other error
    // ends the attempt at once.
    for (int attempt = 0; !output && attempt < 100; ++attempt) {
        // For the target v.onnx and a draw of 0x1a2b the name is ".v.onnx.copying-00001a2b". It
        // lies in the target's own folder because a rename cannot cross file systems.
        temporary = fmt::format(".{}.copying-{:08x}", target.name, random());
        output = OwnedFd(::openat(target.folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!output && errno != EEXIST)
            return fail(os_error_text(errno));
    }
    if (!output)
        return fail(os_error_text(EEXIST));
    auto copied = copy_bytes(input.get(), output.get());
    // release() hands the descriptor over, so output does not close it a second time. The result
    // matters because some file systems report a delayed write error at close.
    if (copied && ::close(output.release()) != 0)
        copied = fail(os_error_text(errno));
    // The rename replaces an older target in one step: a reader opening that name gets the old
    // file or the complete new one.
    if (copied && ::renameat(target.folder.get(), temporary.c_str(), target.folder.get(), target.name.c_str()) != 0)
        copied = fail(os_error_text(errno));
    // Reached after a failed copy, close or rename, so none of them leaves the temporary behind.
    if (!copied)
        ::unlinkat(target.folder.get(), temporary.c_str(), 0);
    return copied;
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
        // The stage picks the fixed wording and the reason fills it in, except for EntryOutside,
        // which has no place for one.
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
        case models::UnpackStage::Space:
            return fail(fmt::format("Failed to extract {}: {}", models::display_path(archive.filename()), reason));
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
    // The empty root yields the path relative to the models folder. An invalid component in the
    // manifest entry fails here, before any folder is created.
    auto const relative = QUILL_TRY(model_file_path({}, file));
    auto const target_failed = [](std::string why) { return fmt::format("Failed to create target directory: {}", why); };
    std::error_code error;
    // The root has to exist before it can be opened as the folder that the other paths are
    // resolved below.
    fs::create_directories(models_root, error);
    if (error)
        return fail(target_failed(os_error_text(error.value())));
    auto const root = QUILL_TRY(FolderBeneath::open(models_root).map_error(target_failed));
    Place const target { QUILL_TRY(root.folder(relative.parent_path(), Create::Yes).map_error(target_failed)), relative.filename() };
    auto const copy_failed = [](std::string why) { return fmt::format("Failed to copy file: {}", why); };
    auto const from = QUILL_TRY(source_place(root, source).map_error(copy_failed));
    if (same_place(from, target))
        return {};   // Already in place (a target_dir of "downloads").

    // Any failed rename leads to the copy, not just one across file systems. If the copy fails
    // too, its error is the one reported, and the source is still there because it is removed only
    // after a successful copy.
    if (::renameat(from.folder.get(), from.name.c_str(), target.folder.get(), target.name.c_str()) != 0) {
        QUILL_TRY(copy_into_place(from, target).map_error(copy_failed));
        ::unlinkat(from.folder.get(), from.name.c_str(), 0);
    }
    log::info(log::MODEL_DOWNLOADER, "File moved to {}", models::display_path(models_root / relative));
    return {};
}

} // namespace quill::model_download
