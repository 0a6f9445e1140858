// platform/linux/single_instance.h: one running instance per user, and the hand-over of a second start.
//
// The running instance holds an exclusive flock on "<identifier>-sim.lock" and listens on the Unix
// socket "<identifier>-sic.sock", both in the user's private runtime folder. A second start finds
// the lock taken, connects, writes one text (the working directory, "|", and its arguments joined
// by "|") and exits. The kernel drops the lock with the process, so a crash leaves nothing that
// blocks the next start; the stale socket file is replaced by the next instance that gets the lock.
// The running instance accepts hand-overs only from peers of its own user id (SO_PEERCRED).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quill::platform {

// The folder for the lock and socket: runtime_dir when there is one, else a folder of our own
// under temp_dir ("<identifier>-<uid>", mode 0700), which must be a real folder owned by the user
// and closed to others.
Result<std::filesystem::path> single_instance_dir(std::optional<std::filesystem::path> const& runtime_dir,
    std::filesystem::path const& temp_dir, std::string_view identifier);

// "cwd|arg1|arg2"; and back (the first field is the folder, the rest the arguments).
std::string handover_message(std::string_view cwd, std::vector<std::string> const& args);
void parse_handover_message(std::string_view message, std::string& cwd, std::vector<std::string>& args);

class SingleInstance {
public:
    // Called on the guard's own thread with each hand-over text.
    using OnHandover = std::function<void(std::string message)>;

    // Takes the lock and starts listening (connections wait in the socket's backlog until start()).
    // Null when another instance holds the lock. Fails when the folder, lock or socket cannot be
    // made. Not thread-safe; call once at start-up.
    static Result<std::unique_ptr<SingleInstance>> acquire(std::filesystem::path const& dir, std::string_view identifier);

    // Starts the thread that accepts hand-overs and calls on_handover for each. Once.
    void start(OnHandover on_handover);

    // Stops the thread, removes the socket file and releases the lock.
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    void serve(OnHandover const& on_handover);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Hands message to the running instance of identifier in dir. Retries for up to `wait` while the
// running instance is still starting (its socket not there yet). Fails when nothing answers.
Result<void> hand_over_to_running_instance(std::filesystem::path const& dir, std::string_view identifier,
    std::string_view message, std::chrono::milliseconds wait);

} // namespace quill::platform
