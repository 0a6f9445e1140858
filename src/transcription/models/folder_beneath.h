// transcription/models/folder_beneath.h: files and folders opened below a folder, never outside it.
//
// Every path is resolved below a descriptor of the folder with openat2's RESOLVE_BENEATH: links met
// on the way are followed only while they stay below the folder, so a link planted in it (by an
// archive, or by anyone else) cannot lead a write, a rename or a removal outside. The folder's own
// path is opened as it is, links included: that is where the user put it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "common/result.h"

namespace quill::models {

// Owns a file descriptor and closes it when it goes.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset();
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

enum class Create { Yes, No };

// A folder below which paths are opened. Blocking calls; any thread.
class FolderBeneath {
public:
    // Opens folder, which must exist. Fails with the system's text.
    static Result<FolderBeneath> open(std::filesystem::path folder);

    std::filesystem::path const& path() const { return m_path; }
    int fd() const { return m_fd.get(); }

    // The folder at relative below this one (empty: this one), made with its missing parents when
    // create is Yes. Fails with "'{}' leads outside {}" for a path that would leave the folder,
    // else with the system's text.
    Result<OwnedFd> folder(std::filesystem::path const& relative, Create create) const;

    // Removes the entry at relative (a link itself, not what it leads to); a missing one is no
    // failure.
    Result<void> remove(std::filesystem::path const& relative) const;

    // The text of a failure to resolve relative below the folder (errno as openat2 left it).
    std::string resolve_error(std::filesystem::path const& relative, int error) const;

private:
    FolderBeneath(std::filesystem::path path, OwnedFd fd)
        : m_path(std::move(path))
        , m_fd(std::move(fd))
    {
    }

    std::filesystem::path m_path;
    OwnedFd m_fd;
};

// openat2 below root with RESOLVE_BENEATH (and no magic links); flags as for openat, O_CLOEXEC
// added. Returns -1 with errno set.
int open_beneath(int root, std::filesystem::path const& relative, int flags, unsigned mode = 0);

} // namespace quill::models
