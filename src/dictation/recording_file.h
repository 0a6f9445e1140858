// dictation/recording_file.h: where a recording's temporary WAV file lives and who deletes it.
//
// Recordings go into a folder on disk that only the user can enter (0700, owned by the user, not a
// symbolic link): "recordings" in the program's cache folder ($XDG_CACHE_HOME/com.quillotrane.desktop,
// else ~/.cache/...). Not the runtime folder: that is a small tmpfs in RAM, shared with the
// session's sockets, and emptied at logout. The file is created exclusively (O_EXCL, O_NOFOLLOW, 0600) under
// "glimmer_recording_<unix seconds>.wav", or with "-2", "-3", ... before ".wav" when that name is
// taken, so two starts in one second never share a file and nobody can plant one for us.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/folders.h"

namespace quill::dictation {

// The private recording folder, created and checked (its mode is put right when only that is wrong).
Result<std::filesystem::path> private_recording_folder(shell::Folders const& folders);

// The recordings that earlier runs left in the private folder (a killed program, a failed stop): its
// regular files named as recordings. Called before anything can start a recording, every file it
// names is a leftover. Creates the folder when it is missing.
Result<std::vector<std::filesystem::path>> list_recording_leftovers(shell::Folders const& folders);

// "glimmer_recording_{}.wav" with the whole seconds since the Unix epoch (0 for a clock before it).
std::string recording_file_name(std::chrono::system_clock::time_point now);

// Owns the temporary WAV path while a start is in progress. Going away, it deletes the file, but
// only a file that its own create() made.
class TempRecording {
public:
    explicit TempRecording(std::filesystem::path planned);
    ~TempRecording();
    TempRecording(TempRecording const&) = delete;
    TempRecording& operator=(TempRecording const&) = delete;

    // Creates the file, trying the planned name and then numbered ones; gives the open descriptor
    // (write only, close-on-exec) or the system's error text.
    Result<int> create();

    // The planned path until create() succeeds, then the created one.
    std::filesystem::path const& path() const { return *m_path; }

    // Moves the path out; the emptied guard deletes nothing.
    friend std::filesystem::path take_pending_recording_path(TempRecording&& guard);

private:
    std::optional<std::filesystem::path> m_path;
    bool m_created { false };
};

std::filesystem::path take_pending_recording_path(TempRecording&& guard);

// Deletes a temporary recording now. A file already gone is not reported; any other failure is a
// warn record "Failed to clean up temporary recording {}: {}".
void remove_temp_recording(std::filesystem::path const& path);

} // namespace quill::dictation
