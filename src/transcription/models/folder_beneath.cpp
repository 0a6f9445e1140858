// transcription/models/folder_beneath.cpp
#include "transcription/models/folder_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/text.h"
#include "transcription/models/model_files.h"

namespace quill::models {

namespace fs = std::filesystem;

// Opens, creates and removes entries under one root folder, with the kernel refusing paths that
// resolve outside it. FolderBeneath holds the root's descriptor, and folder walks a relative path
// through open_beneath, starting from that root for each part. remove finds the parent through the
// same walk, then unlinks by name. Descriptors are owned by OwnedFd and closed on early returns
// too.
void OwnedFd::reset()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

int open_beneath(int root, fs::path const& relative, int flags, unsigned mode)
{
    open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode with EINVAL when no file can be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty path would fail with ENOENT; "." opens the root itself, which folder uses as its
    // starting point.
    auto const* path = relative.empty() ? "." : relative.c_str();
    for (;;) {
        long const fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
        if (fd >= 0 || errno != EINTR)
            return static_cast<int>(fd);
    }
}

Result<FolderBeneath> FolderBeneath::open(fs::path folder)
{
    OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return fail(os_error_text(errno));
    return FolderBeneath(std::move(folder), std::move(fd));
}

std::string FolderBeneath::resolve_error(fs::path const& relative, int error) const
{
    // EXDEV: the path left the folder (a "..", an absolute link, or a relative one leading out).
    if (error == EXDEV)
        return fmt::format("'{}' leads outside {}", display_path(relative), display_path(m_path));
    return fmt::format("'{}': {}", display_path(relative), os_error_text(error));
}

Result<OwnedFd> FolderBeneath::folder(fs::path const& relative, Create create) const
{
    int constexpr FLAGS = O_RDONLY | O_DIRECTORY;
    OwnedFd current(open_beneath(fd(), {}, FLAGS));
    if (!current)
        return fail(resolve_error(relative, errno));
    fs::path reached;
    for (auto const& part : relative) {
        if (part.empty() || part == ".")
            continue;
        reached /= part;
        // Resolving from the root, not from current, keeps links between subfolders usable: with
        // "b" in "a" linking to "../c", "a/b" opens "c", which a boundary at "a" would refuse.
        OwnedFd next(open_beneath(fd(), reached, FLAGS));
        if (!next && errno == ENOENT && create == Create::Yes) {
            // mkdirat never follows a link in the last component; the open after it resolves below
            // the folder again, so a link that appears in between cannot lead out either.
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return fail(resolve_error(reached, errno));
            next = OwnedFd(open_beneath(fd(), reached, FLAGS));
        }
        if (!next)
            return fail(resolve_error(reached, errno));
        // The parent stays open until here because mkdirat creates the next part in it.
        current = std::move(next);
    }
    return current;
}

Result<void> FolderBeneath::remove(fs::path const& relative) const
{
    auto const parent = folder(relative.parent_path(), Create::No);
    if (!parent)
        return {};   // No folder, no entry.
    // Without flags unlinkat removes a link itself, not its target, and refuses a directory; an
    // entry already gone counts as removed.
    if (::unlinkat(parent->get(), relative.filename().c_str(), 0) != 0 && errno != ENOENT)
        return fail(resolve_error(relative, errno));
    return {};
}

} // namespace quill::models
