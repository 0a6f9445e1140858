// platform/linux/single_instance.cpp: flock plus a Unix socket, checked by the peer's user id.
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "logging/log.h"

namespace quill::platform {

namespace {

// A hand-over is a folder and the second start's arguments, which can be as long as the system
// lets a command line be (a few MiB). Only its start is kept: the folder comes first, and the
// arguments are never read. Anything longer than any command line is not one of ours.
constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024;
constexpr std::size_t MAX_HANDOVER_BYTES = 8 * 1024 * 1024;
constexpr int READ_TIMEOUT_SECONDS = 2;

std::string os_error(int code)
{
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::filesystem::path lock_path(std::filesystem::path const& dir, std::string_view identifier)
{
    return dir / fmt::format("{}-sim.lock", identifier);
}

std::filesystem::path socket_path(std::filesystem::path const& dir, std::string_view identifier)
{
    return dir / fmt::format("{}-sic.sock", identifier);
}

Result<sockaddr_un> socket_address(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return fail(fmt::format("Single-instance socket path '{}' is too long", text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd { -1 };
    explicit Fd(int value)
        : fd(value)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

} // namespace

Result<std::filesystem::path> single_instance_dir(std::optional<std::filesystem::path> const& runtime_dir,
    std::filesystem::path const& temp_dir, std::string_view identifier)
{
    if (runtime_dir)
        return *runtime_dir;
    auto dir = temp_dir / fmt::format("{}-{}", identifier, ::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("Could not create single-instance folder '{}': {}", dir.string(), os_error(errno)));
    // The folder lies in a place every user can write to: it must be ours, a real folder and closed
    // to others, or another user could take the lock or listen in our place.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return fail(fmt::format("Could not inspect single-instance folder '{}': {}", dir.string(), os_error(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return fail(fmt::format("Single-instance folder '{}' is not a private folder of this user", dir.string()));
    return dir;
}

std::string handover_message(std::string_view cwd, std::vector<std::string> const& args)
{
    std::string message(cwd);
    for (auto const& arg : args) {
        message += '|';
        message += arg;
    }
    return message;
}

void parse_handover_message(std::string_view message, std::string& cwd, std::vector<std::string>& args)
{
    args.clear();
    auto bar = message.find('|');
    cwd = std::string(message.substr(0, bar));
    while (bar != std::string_view::npos) {
        message.remove_prefix(bar + 1);
        bar = message.find('|');
        args.emplace_back(message.substr(0, bar));
    }
}

struct SingleInstance::Impl {
    int lock_fd { -1 };
    int listen_fd { -1 };
    int wake_read { -1 };
    int wake_write { -1 };
    std::filesystem::path socket_path;
    std::thread thread;
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& dir, std::string_view identifier)
{
    auto const lock = lock_path(dir, identifier);
    // Close-on-exec everywhere: a program we launch (a URL handler) must not inherit the lock.
    Fd lock_fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock_fd.fd < 0)
        return fail(fmt::format("Could not open single-instance lock '{}': {}", lock.string(), os_error(errno)));
    if (::flock(lock_fd.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::unique_ptr<SingleInstance>();
        return fail(fmt::format("Could not lock '{}': {}", lock.string(), os_error(errno)));
    }

    auto const path = socket_path(dir, identifier);
    auto address = QUILL_TRY(socket_address(path));
    // We hold the lock, so a socket file left here belongs to an instance that is gone.
    ::unlink(path.c_str());
    Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_fd.fd < 0)
        return fail(fmt::format("Could not create single-instance socket: {}", os_error(errno)));
    if (::bind(listen_fd.fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return fail(fmt::format("Could not bind single-instance socket '{}': {}", path.string(), os_error(errno)));
    ::chmod(path.c_str(), 0600);
    if (::listen(listen_fd.fd, 16) != 0)
        return fail(fmt::format("Could not listen on single-instance socket '{}': {}", path.string(), os_error(errno)));

    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd.release(), listen_fd.release(), path));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->lock_fd = lock_fd;
    m_impl->listen_fd = listen_fd;
    m_impl->socket_path = std::move(socket_path);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
        m_impl->wake_read = pipe_fds[0];
        m_impl->wake_write = pipe_fds[1];
    }
}

void SingleInstance::start(OnHandover on_handover)
{
    if (m_impl->thread.joinable())
        return;
    m_impl->thread = std::thread([this, on_handover = std::move(on_handover)] { serve(on_handover); });
}

void SingleInstance::serve(OnHandover const& on_handover)
{
    for (;;) {
        pollfd fds[2] = { { m_impl->listen_fd, POLLIN, 0 }, { m_impl->wake_read, POLLIN, 0 } };
        if (::poll(fds, m_impl->wake_read >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            log::error(log::MAIN, "Single-instance listener stopped: {}", os_error(errno));
            return;
        }
        if (fds[1].revents != 0)
            return;
        Fd peer(::accept4(m_impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.fd < 0)
            continue;
        ucred credentials {};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(peer.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
            log::warn(log::MAIN, "Ignored a hand-over from a process of another user (uid {})", credentials.uid);
            continue;
        }
        // A peer that connects and then sends nothing must not hold up the next start for long.
        timeval timeout { READ_TIMEOUT_SECONDS, 0 };
        ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string message;
        char buffer[4096];
        std::size_t received = 0;
        bool complete = false;
        while (received <= MAX_HANDOVER_BYTES) {
            auto got = ::read(peer.fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                complete = got == 0;
                break;
            }
            received += static_cast<std::size_t>(got);
            message.append(buffer, std::min(static_cast<std::size_t>(got), MAX_MESSAGE_BYTES - message.size()));
        }
        if (!complete || received > MAX_HANDOVER_BYTES) {
            log::warn(log::MAIN, "Ignored an incomplete or oversized hand-over from a second start");
            continue;
        }
        if (on_handover)
            on_handover(std::move(message));
    }
}

SingleInstance::~SingleInstance()
{
    if (m_impl->thread.joinable()) {
        char wake = 1;
        (void)::write(m_impl->wake_write, &wake, 1);
        m_impl->thread.join();
    }
    for (int fd : { m_impl->wake_read, m_impl->wake_write, m_impl->listen_fd })
        if (fd >= 0)
            ::close(fd);
    ::unlink(m_impl->socket_path.c_str());
    if (m_impl->lock_fd >= 0)
        ::close(m_impl->lock_fd);   // Releases the lock.
}

Result<void> hand_over_to_running_instance(std::filesystem::path const& dir, std::string_view identifier,
    std::string_view message, std::chrono::milliseconds wait)
{
    auto const path = socket_path(dir, identifier);
    auto address = QUILL_TRY(socket_address(path));
    auto const deadline = std::chrono::steady_clock::now() + wait;
    int last_error = 0;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0)
            return fail(fmt::format("Could not create a socket to reach the running instance: {}", os_error(errno)));
        if (::connect(fd.fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0) {
            std::size_t sent = 0;
            while (sent < message.size()) {
                auto wrote = ::send(fd.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    return fail(fmt::format("Could not hand over to the running instance: {}", os_error(errno)));
                sent += static_cast<std::size_t>(wrote);
            }
            ::shutdown(fd.fd, SHUT_WR);
            return {};
        }
        last_error = errno;
        // The running instance may hold the lock but not listen yet; anything else will not pass.
        if ((last_error != ENOENT && last_error != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail(fmt::format("The running instance did not answer at '{}': {}", path.string(), os_error(last_error)));
}

} // namespace quill::platform
