// dictation/recording_file.cpp: the private folder, the exclusive file and its clean-up.
#include "dictation/recording_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"

namespace quill::dictation {

namespace {

constexpr int MAX_NAME_TRIES = 100;

// mkdir 0700 if missing, then refuse anything but our own real folder; a mode open to others is
// closed again.
Result<void> ensure_private_folder(std::filesystem::path const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("Cannot create recording folder {}: {}", folder.string(), os_error_text(errno)));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(fmt::format("Cannot inspect recording folder {}: {}", folder.string(), os_error_text(errno)));
    if (!S_ISDIR(info.st_mode))
        return fail(fmt::format("Recording folder {} is not a folder", folder.string()));
    if (info.st_uid != ::geteuid())
        return fail(fmt::format("Recording folder {} belongs to another user", folder.string()));
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(fmt::format("Cannot make recording folder {} private: {}", folder.string(), os_error_text(errno)));
    return {};
}

std::filesystem::path numbered(std::filesystem::path const& planned, int number)
{
    if (number == 1)
        return planned;
    auto name = planned.stem().string() + "-" + std::to_string(number) + planned.extension().string();
    return planned.parent_path() / name;
}

} // namespace

Result<std::filesystem::path> private_recording_folder(shell::Folders const& folders)
{
    std::filesystem::path base;
    if (auto runtime = folders.runtime_dir()) {
        base = *runtime / folders.identifier();
    } else {
        base = folders.temp_dir() / fmt::format("quillotrane-{}", ::geteuid());
    }
    QUILL_TRY(ensure_private_folder(base));
    auto folder = base / "recordings";
    QUILL_TRY(ensure_private_folder(folder));
    return folder;
}

std::string recording_file_name(std::chrono::system_clock::time_point now)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return fmt::format("glimmer_recording_{}.wav", seconds < 0 ? 0 : seconds);
}

TempRecording::TempRecording(std::filesystem::path planned)
    : m_path(std::move(planned))
{
}

TempRecording::~TempRecording()
{
    if (m_path && m_created)
        remove_temp_recording(*m_path);
}

Result<int> TempRecording::create()
{
    auto const planned = *m_path;
    for (int number = 1; number <= MAX_NAME_TRIES; ++number) {
        auto candidate = numbered(planned, number);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_path = std::move(candidate);
            m_created = true;
            return fd;
        }
        if (errno != EEXIST)
            return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

std::filesystem::path take_pending_recording_path(TempRecording&& guard)
{
    auto path = std::move(*guard.m_path);
    guard.m_path.reset();
    return path;
}

void remove_temp_recording(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        log::warn(log::COMMANDS, "Failed to clean up temporary recording {}: {}", path.string(), os_error_text(errno));
}

} // namespace quill::dictation
