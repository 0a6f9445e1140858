// common/atomic_file.cpp
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path.
constexpr int MAX_LINK_HOPS = 40;

// The file a save replaces: path itself, or, when path is a symbolic link, the file at the end of
// its chain of links (it need not exist yet), so that the links stay as the user made them.
Result<fs::path> final_target(fs::path const& path)
{
    fs::path at = path;
    // Counts from 0 to 40 inclusive, so a file behind exactly 40 links is still found on the last
    // pass. Links that form a loop run out of passes and end in the ELOOP failure below.
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        // lstat looks at the link itself; stat would follow it and hide the step.
        if (::lstat(at.c_str(), &info) != 0) {
            // A missing file is a valid target: it is a first save, or a link whose end has yet to
            // be made.
            if (errno == ENOENT)
                return at;
            return fail(fmt::format("'{}': {}", at.string(), os_error_text(errno)));
        }
        if (!S_ISLNK(info.st_mode))
            return at;
        std::error_code error;
        fs::path target = fs::read_symlink(at, error);
        if (error)
            return fail(fmt::format("'{}': {}", at.string(), os_error_text(error.value())));
        // A relative target counts from the link's own folder, not the working folder: /a/cfg
        // pointing to d/cfg becomes /a/d/cfg.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return fail(fmt::format("'{}': {}", path.string(), os_error_text(ELOOP)));
}

// write may take only part of the content: if 4 of 10 bytes go out, the next pass sends the
// remaining 6. Empty content writes nothing and succeeds.
Result<void> write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(os_error_text(errno));
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace

Result<void, FileReplaceFailure> replace_file_content(fs::path const& link_or_file, std::string_view content, mode_t mode)
{
    using Step = FileReplaceFailure::Step;
    auto target = final_target(link_or_file);
    if (!target)
        return tl::unexpected(FileReplaceFailure { Step::FindTarget, link_or_file, target.error() });
    fs::path const& path = *target;
    // The temporary shares the target's folder because rename cannot cross file systems. For
    // /a/s.json the template is /a/.s.json.XXXXXX.
    auto temp = path.parent_path() / ("." + path.filename().string() + ".XXXXXX");
    // mkostemp overwrites the X's in this buffer, so from then on temp_name, not temp, holds the
    // real name.
    std::string temp_name = temp.string();
    int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
    if (fd < 0)
        return tl::unexpected(FileReplaceFailure { Step::CreateTemporary, path, os_error_text(errno) });

    // Run as a lambda so that an early return leaves only these steps, and the close and clean-up
    // below still happen.
    auto written = [&]() -> Result<void> {
        // mkostemp creates the file for its owner only; fchmod sets mode exactly, without the
        // umask.
        if (::fchmod(fd, mode) != 0)
            return fail(os_error_text(errno));
        QUILL_TRY(write_all(fd, content));
        // Flushed before the rename, so that a crash cannot leave the file's name on content that
        // never reached the disk.
        if (::fsync(fd) != 0)
            return fail(os_error_text(errno));
        return {};
    }();
    // Closes in every case, but keeps an earlier failure as the reason reported.
    if (::close(fd) != 0 && written)
        written = fail(os_error_text(errno));
    if (written && ::rename(temp_name.c_str(), path.c_str()) != 0)
        written = fail(os_error_text(errno));
    // Covers a failed rename too, when the temporary still stands under its own name.
    if (!written) {
        ::unlink(temp_name.c_str());
        return tl::unexpected(FileReplaceFailure { Step::Write, path, written.error() });
    }
    return {};
}

Result<void> write_file_atomically(fs::path const& link_or_file, std::string_view content, mode_t mode)
{
    auto replaced = replace_file_content(link_or_file, content, mode);
    if (replaced)
        return {};
    auto const& failure = replaced.error();
    // The other two steps share the wording below. For FindTarget the reason already quotes a
    // path, so the text then holds two.
    if (failure.step == FileReplaceFailure::Step::CreateTemporary)
        return fail(fmt::format("Could not create a temporary file beside '{}': {}", failure.file.string(), failure.reason));
    return fail(fmt::format("Could not write '{}': {}", failure.file.string(), failure.reason));
}

} // namespace quill
