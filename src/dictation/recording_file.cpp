// dictation/recording_file.cpp: the private folder, the exclusive file and its clean-up.
#include "dictation/recording_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"

namespace quill::dictation {

namespace {

// Takes a recording's file from a checked private folder, through a planned name, to a file
// created exclusively, which is then either handed over or deleted. TempRecording holds the path
// in between: its destructor removes what create() made unless take_pending_recording_path emptied
// it first. The prefix and suffix serve both recording_file_name and the search for leftovers, so
// a changed name pattern no longer finds files written under the old one. System errors come back
// as failed results, except in remove_temp_recording, which logs them.
constexpr int MAX_NAME_TRIES = 100;
constexpr std::string_view RECORDING_PREFIX = "glimmer_recording_";
constexpr std::string_view RECORDING_SUFFIX = ".wav";

// mkdir 0700 if missing, then refuse anything but our own real folder; a mode open to others is
// closed again.
Result<void> ensure_private_folder(std::filesystem::path const& folder)
{
    // An existing entry is no error yet; the checks below decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("Cannot create recording folder {}: {}", folder.string(), os_error_text(errno)));
    struct stat info {};
    // lstat, not stat: a symbolic link is then seen as a link and fails the next test even when it
    // points to a folder.
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(fmt::format("Cannot inspect recording folder {}: {}", folder.string(), os_error_text(errno)));
    if (!S_ISDIR(info.st_mode))
        return fail(fmt::format("Recording folder {} is not a folder", folder.string()));
    if (info.st_uid != ::geteuid())
        return fail(fmt::format("Recording folder {} belongs to another user", folder.string()));
    // 077 covers the group's and others' bits: 0777 leads to a chmod, 0700 does not. The owner is
    // checked first, so another user's folder keeps its mode even when this runs as root.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(fmt::format("Cannot make recording folder {} private: {}", folder.string(), os_error_text(errno)));
    return {};
}

// For "a.wav", number 1 gives "a.wav" itself and number 2 gives "a-2.wav" in the same folder.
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
    // The cache folder lies in the user's home, where nobody else can make it first; the folder
    // below it is checked all the same.
    auto const cache = QUILL_TRY(folders.app_cache_dir());
    std::error_code error;
    // Makes missing parents too, but stops above "recordings", which ensure_private_folder makes
    // with mode 0700 from the start.
    std::filesystem::create_directories(cache, error);
    if (error)
        return fail(fmt::format("Cannot create recording folder {}: {}", cache.string(), error.message()));
    auto folder = cache / "recordings";
    QUILL_TRY(ensure_private_folder(folder));
    return folder;
}

Result<std::vector<std::filesystem::path>> list_recording_leftovers(shell::Folders const& folders)
{
    auto const folder = QUILL_TRY(private_recording_folder(folders));
    std::vector<std::filesystem::path> leftovers;
    std::error_code error;
    // Opening and advancing report through the same error, which ends the loop; the partial list
    // is then dropped for a failure.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto const name = it->path().filename().string();
        std::error_code ignored;
        // Numbered names match too, as "-2" stands before the suffix. is_regular_file follows
        // links, so links need their own test. An entry whose type cannot be read is skipped.
        if (name.starts_with(RECORDING_PREFIX) && name.ends_with(RECORDING_SUFFIX) && it->is_regular_file(ignored)
            && !it->is_symlink(ignored))
            leftovers.push_back(it->path());
    }
    if (error)
        return fail(fmt::format("Cannot read recording folder {}: {}", folder.string(), error.message()));
    return leftovers;
}

std::string recording_file_name(std::chrono::system_clock::time_point now)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return fmt::format("{}{}{}", RECORDING_PREFIX, seconds < 0 ? 0 : seconds, RECORDING_SUFFIX);
}

TempRecording::TempRecording(std::filesystem::path planned)
    : m_path(std::move(planned))
{
}

TempRecording::~TempRecording()
{
    // Without m_created, a guard destroyed before create() would delete another start's file of
    // the planned name.
    if (m_path && m_created)
        remove_temp_recording(*m_path);
}

Result<int> TempRecording::create()
{
    auto const planned = *m_path;
    for (int number = 1; number <= MAX_NAME_TRIES; ++number) {
        auto candidate = numbered(planned, number);
        // O_EXCL tests and claims the name in one step, and a symbolic link there counts as taken,
        // even a dangling one. The caller must close the descriptor; the guard looks after the
        // path only.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_path = std::move(candidate);
            m_created = true;
            return fd;
        }
        // Only a taken name is worth another try; other errors end the search at once.
        if (errno != EEXIST)
            return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

std::filesystem::path take_pending_recording_path(TempRecording&& guard)
{
    auto path = std::move(*guard.m_path);
    // A moved-from optional still holds a value, so without the reset the destructor would still
    // call remove_temp_recording.
    guard.m_path.reset();
    return path;
}

void remove_temp_recording(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        log::warn(log::COMMANDS, "Failed to clean up temporary recording {}: {}", path.string(), os_error_text(errno));
}

} // namespace quill::dictation
