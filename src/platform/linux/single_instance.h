// platform/linux/single_instance.h: one running instance per user, and the hand-over of a second start.
//
// The running instance holds an exclusive flock on "<identifier>-sim.lock" and listens on the Unix
// socket "<identifier>-sic.sock", both in the user's private runtime folder. A second start finds
// the lock taken, connects, writes one text (the working directory, "|", and its arguments joined
// by "|") and exits. The kernel drops the lock with the process, so a crash leaves nothing that
// blocks the next start; the stale socket file is replaced by the next instance that gets the lock.
// Both sides check the other's user id (SO_PEERCRED), and each hand-over has an overall deadline.
// The running instance puts its lock file and socket back when a cleaner removes them: it watches
// their folder (inotify), so at rest its thread sleeps until a second start or a change comes. A socket
// path too long for a socket address is reached through a descriptor of its folder, so no length
// of the folder's path stops a start.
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

// The folder for the lock and socket: runtime_dir when it is a folder of this user, closed to
// others and writable; else "instance" inside private_base (the program's cache folder), created
// with mode 0700, which must then be a real folder of this user closed to others. Fails only when
// that folder cannot be made private.
Result<std::filesystem::path> single_instance_dir(std::optional<std::filesystem::path> const& runtime_dir,
    std::filesystem::path const& private_base);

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
    SingleInstance();
    void serve(OnHandover const& on_handover);
    void read_handover(int peer, OnHandover const& on_handover);
    bool keep_in_place();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Hands message to the running instance of identifier in dir. Retries for up to `wait` while the
// running instance is still starting or putting back a removed socket; the whole hand-over ends
// within about twice `wait`. Fails when nothing answers, or when the socket's listener is a
// process of another user.
Result<void> hand_over_to_running_instance(std::filesystem::path const& dir, std::string_view identifier,
    std::string_view message, std::chrono::milliseconds wait);

} // namespace quill::platform
