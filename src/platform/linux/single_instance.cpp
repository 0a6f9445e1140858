// platform/linux/single_instance.cpp: flock plus a Unix socket, checked by the peer's user id.
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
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
// How often the running instance tries again to put back a lock file or socket that it could not
// make again (its folder gone with its parent, say), or checks them when the folder cannot be
// watched. At rest, with both in place and watched, it sleeps until something happens.
constexpr int RETRY_INTERVAL_MS = 1000;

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

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd { -1 };
    explicit Fd(int value)
        : fd(value)
    {
    }
    Fd(Fd&& other) noexcept
        : fd(other.release())
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// A socket's address, valid while the object lives. A path too long for the address (below a long
// cache folder) is reached through a descriptor of its folder, "/proc/self/fd/<n>/<name>", so the
// socket stays in its private folder whatever the length of that folder's path.
struct SocketAddress {
    sockaddr_un address {};
    Fd folder { -1 };
};

Result<SocketAddress> socket_address(std::filesystem::path const& path)
{
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof(result.address.sun_path)) {
        result.folder = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (result.folder.fd < 0)
            return fail(fmt::format("Could not open single-instance folder '{}': {}", path.parent_path().string(), os_error(errno)));
        text = fmt::format("/proc/self/fd/{}/{}", result.folder.fd, path.filename().string());
        if (text.size() >= sizeof(result.address.sun_path))
            return fail(fmt::format("Single-instance socket name '{}' is too long", path.filename().string()));
    }
    std::memcpy(result.address.sun_path, text.c_str(), text.size() + 1);
    return result;
}

// Which file a path or descriptor is; all zero when there is none.
struct FileId {
    dev_t device { 0 };
    ino_t inode { 0 };
    bool operator==(FileId const&) const = default;
};

FileId file_id(std::filesystem::path const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? FileId { info.st_dev, info.st_ino } : FileId {};
}

FileId fd_id(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? FileId { info.st_dev, info.st_ino } : FileId {};
}

} // namespace

namespace {

// A folder that only this user can use: a folder (links are followed only where allowed), owned
// by the user and closed to group and others.
bool is_private_folder(std::filesystem::path const& dir, bool follow_link)
{
    struct stat info {};
    int const got = follow_link ? ::stat(dir.c_str(), &info) : ::lstat(dir.c_str(), &info);
    return got == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

Result<std::filesystem::path> single_instance_dir(std::optional<std::filesystem::path> const& runtime_dir,
    std::filesystem::path const& private_base)
{
    if (runtime_dir && is_private_folder(*runtime_dir, true) && ::access(runtime_dir->c_str(), W_OK | X_OK) == 0)
        return *runtime_dir;
    auto dir = private_base / "instance";
    std::error_code error;
    std::filesystem::create_directories(private_base, error);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("Could not create single-instance folder '{}': {}", dir.string(), os_error(errno)));
    // Another user must not be able to take the lock or listen in our place.
    if (!is_private_folder(dir, false))
        return fail(fmt::format("Single-instance folder '{}' is not a private folder of this user", dir.string()));
    if (runtime_dir)
        log::warn(log::MAIN, "XDG_RUNTIME_DIR '{}' is not a private folder of this user; using '{}'", runtime_dir->string(), dir.string());
    else
        log::info(log::MAIN, "XDG_RUNTIME_DIR is not set; using '{}'", dir.string());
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
    int watch_fd { -1 };   // inotify on the folder: a removed lock file or socket wakes the thread.
    int watch { -1 };
    std::filesystem::path dir;
    std::filesystem::path lock_path;
    std::filesystem::path socket_path;
    FileId socket_id;
    bool warned_lost { false };
    std::thread thread;
};

namespace {

// Opens and locks the lock file. -1 with errno EWOULDBLOCK when another process holds it.
int take_lock(std::filesystem::path const& path)
{
    // Close-on-exec everywhere: a program we launch (a URL handler) must not inherit the lock.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0 || ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
        return -1;
    return fd.release();
}

// Binds and listens at path, replacing whatever file is there (the caller holds the lock).
Result<std::pair<int, FileId>> listen_at(std::filesystem::path const& path)
{
    auto const address = QUILL_TRY(socket_address(path));
    ::unlink(path.c_str());
    Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_fd.fd < 0)
        return fail(fmt::format("Could not create single-instance socket: {}", os_error(errno)));
    if (::bind(listen_fd.fd, reinterpret_cast<sockaddr const*>(&address.address), sizeof(address.address)) != 0)
        return fail(fmt::format("Could not bind single-instance socket '{}': {}", path.string(), os_error(errno)));
    ::chmod(path.c_str(), 0600);
    if (::listen(listen_fd.fd, 16) != 0)
        return fail(fmt::format("Could not listen on single-instance socket '{}': {}", path.string(), os_error(errno)));
    return std::pair { listen_fd.release(), file_id(path) };
}

} // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& dir, std::string_view identifier)
{
    auto const lock = lock_path(dir, identifier);
    Fd lock_fd(take_lock(lock));
    if (lock_fd.fd < 0) {
        if (errno == EWOULDBLOCK)
            return std::unique_ptr<SingleInstance>();
        return fail(fmt::format("Could not lock '{}': {}", lock.string(), os_error(errno)));
    }
    // We hold the lock, so a socket file left here belongs to an instance that is gone.
    auto const path = socket_path(dir, identifier);
    auto [listen_fd, id] = QUILL_TRY(listen_at(path));

    std::unique_ptr<SingleInstance> guard(new SingleInstance());
    guard->m_impl->lock_fd = lock_fd.release();
    guard->m_impl->listen_fd = listen_fd;
    guard->m_impl->dir = dir;
    guard->m_impl->lock_path = lock;
    guard->m_impl->socket_path = path;
    guard->m_impl->socket_id = id;
    return guard;
}

SingleInstance::SingleInstance()
    : m_impl(std::make_unique<Impl>())
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
        m_impl->wake_read = pipe_fds[0];
        m_impl->wake_write = pipe_fds[1];
    }
    m_impl->watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

void SingleInstance::start(OnHandover on_handover)
{
    if (m_impl->thread.joinable())
        return;
    m_impl->thread = std::thread([this, on_handover = std::move(on_handover)] { serve(on_handover); });
}

namespace {

// What in the folder can take our lock file or socket away or put something else in their place.
constexpr std::uint32_t WATCH_MASK = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF
    | IN_EXCL_UNLINK | IN_ONLYDIR;

// Reads every queued folder event; true when one of them may concern the lock file or the socket
// (or the folder itself, or events were lost).
bool drain_watch(int watch_fd, std::string_view lock_name, std::string_view socket_name)
{
    bool concerned = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        auto const got = ::read(watch_fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return concerned;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0) {
                concerned = true;
                continue;
            }
            std::string_view const name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if (name == lock_name || name == socket_name)
                concerned = true;
        }
    }
}

} // namespace

void SingleInstance::serve(OnHandover const& on_handover)
{
    auto& impl = *m_impl;
    auto const lock_name = impl.lock_path.filename().string();
    auto const socket_name = impl.socket_path.filename().string();
    // Watches the folder again (after it was made anew); false when it cannot be watched.
    auto const watch_folder = [&] {
        if (impl.watch_fd < 0)
            return false;
        int const watch = ::inotify_add_watch(impl.watch_fd, impl.dir.c_str(), WATCH_MASK);
        if (watch != impl.watch && impl.watch >= 0)
            (void)::inotify_rm_watch(impl.watch_fd, impl.watch);
        impl.watch = watch;
        return watch >= 0;
    };
    // Puts back what was removed, taking first the hand-overs already queued on the socket that a
    // new socket would replace.
    auto const check_files = [&] {
        for (pollfd queued { impl.listen_fd, POLLIN, 0 }; ::poll(&queued, 1, 0) > 0; queued.revents = 0) {
            Fd peer(::accept4(impl.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.fd < 0)
                break;
            read_handover(peer.fd, on_handover);
        }
        return keep_in_place();
    };
    bool watched = watch_folder();
    if (!watched)
        log::warn(log::MAIN, "Cannot watch the single-instance folder '{}' ({}); checking it every {} ms instead",
            impl.dir.string(), os_error(errno), RETRY_INTERVAL_MS);
    // Anything removed before the watch began is put back now.
    bool in_place = check_files();
    for (;;) {
        // At rest, with both files in place and the folder watched, no timeout: the thread sleeps
        // until a second start connects, the folder changes or the guard ends.
        int const timeout = watched && in_place ? -1 : RETRY_INTERVAL_MS;
        pollfd fds[3] = { { impl.listen_fd, POLLIN, 0 }, { impl.wake_read, POLLIN, 0 }, { impl.watch_fd, POLLIN, 0 } };
        int const ready = ::poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            log::error(log::MAIN, "Single-instance listener stopped: {}", os_error(errno));
            return;
        }
        if (fds[1].revents != 0)
            return;
        bool check = ready == 0;
        if (fds[2].revents != 0)
            check = drain_watch(impl.watch_fd, lock_name, socket_name) || check;
        if (check) {
            in_place = check_files();
            watched = watch_folder();
            continue;
        }
        if (fds[0].revents == 0)
            continue;
        Fd peer(::accept4(impl.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (peer.fd >= 0)
            read_handover(peer.fd, on_handover);
    }
}

void SingleInstance::read_handover(int peer, OnHandover const& on_handover)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
        log::warn(log::MAIN, "Ignored a hand-over from a process of another user (uid {})", credentials.uid);
        return;
    }
    // One deadline for the whole text: a peer that sends nothing, or a byte now and then, must not
    // hold up the next start for long.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(READ_TIMEOUT_SECONDS);
    std::string message;
    char buffer[4096];
    std::size_t received = 0;
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait_for_data { peer, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&wait_for_data, 1, static_cast<int>(left.count())) == 0) {
            log::warn(log::MAIN, "Ignored a hand-over that did not arrive within {} s", READ_TIMEOUT_SECONDS);
            return;
        }
        auto got = ::read(peer, buffer, sizeof(buffer));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            log::warn(log::MAIN, "Ignored an incomplete hand-over from a second start: {}", os_error(errno));
            return;
        }
        if (got == 0)
            break;
        received += static_cast<std::size_t>(got);
        if (received > MAX_HANDOVER_BYTES) {
            log::warn(log::MAIN, "Ignored an oversized hand-over from a second start");
            return;
        }
        message.append(buffer, std::min(static_cast<std::size_t>(got), MAX_MESSAGE_BYTES - message.size()));
    }
    if (on_handover)
        on_handover(std::move(message));
}

// A cleaner of old files may remove the lock file or the socket (or their folder). Without the
// lock file a second start would take a new lock and run as a second instance; without the socket
// it would find nobody to hand over to. Both are put back; the socket only while the lock is ours.
// True when both are in place.
bool SingleInstance::keep_in_place()
{
    auto& impl = *m_impl;
    if (file_id(impl.lock_path) != fd_id(impl.lock_fd)) {
        ::mkdir(impl.dir.c_str(), 0700);
        int const lock_fd = take_lock(impl.lock_path);
        if (lock_fd < 0) {
            if (!std::exchange(impl.warned_lost, true))
                log::warn(log::MAIN, "Single-instance lock '{}' was removed and could not be taken again: {}",
                    impl.lock_path.string(), os_error(errno));
            return false;
        }
        ::close(std::exchange(impl.lock_fd, lock_fd));
        log::warn(log::MAIN, "Single-instance lock '{}' was removed; it is held again", impl.lock_path.string());
    }
    if (file_id(impl.socket_path) == impl.socket_id) {
        impl.warned_lost = false;
        return true;
    }
    auto listening = listen_at(impl.socket_path);
    if (!listening) {
        if (!std::exchange(impl.warned_lost, true))
            log::warn(log::MAIN, "Single-instance socket was removed and could not be made again: {}", listening.error());
        return false;
    }
    ::close(std::exchange(impl.listen_fd, listening->first));
    impl.socket_id = listening->second;
    impl.warned_lost = false;
    log::warn(log::MAIN, "Single-instance socket '{}' was removed; listening again", impl.socket_path.string());
    return true;
}

SingleInstance::~SingleInstance()
{
    if (m_impl->thread.joinable()) {
        char wake = 1;
        (void)::write(m_impl->wake_write, &wake, 1);
        m_impl->thread.join();
    }
    for (int fd : { m_impl->wake_read, m_impl->wake_write, m_impl->listen_fd, m_impl->watch_fd })
        if (fd >= 0)
            ::close(fd);
    if (file_id(m_impl->socket_path) == m_impl->socket_id)
        ::unlink(m_impl->socket_path.c_str());
    if (m_impl->lock_fd >= 0)
        ::close(m_impl->lock_fd);   // Releases the lock.
}

namespace {

// Sends message on a connected socket within the deadline.
Result<void> send_all(int fd, std::string_view message, std::chrono::steady_clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < message.size()) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd room { fd, POLLOUT, 0 };
        if (left.count() <= 0 || ::poll(&room, 1, static_cast<int>(left.count())) == 0)
            return fail("Could not hand over to the running instance: it took no text in time");
        auto wrote = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (wrote <= 0)
            return fail(fmt::format("Could not hand over to the running instance: {}", os_error(errno)));
        sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(fd, SHUT_WR);
    return {};
}

} // namespace

Result<void> hand_over_to_running_instance(std::filesystem::path const& dir, std::string_view identifier,
    std::string_view message, std::chrono::milliseconds wait)
{
    auto const path = socket_path(dir, identifier);
    auto const address = QUILL_TRY(socket_address(path));
    auto const deadline = std::chrono::steady_clock::now() + wait;
    int last_error = 0;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.fd < 0)
            return fail(fmt::format("Could not create a socket to reach the running instance: {}", os_error(errno)));
        if (::connect(fd.fd, reinterpret_cast<sockaddr const*>(&address.address), sizeof(address.address)) == 0) {
            // The listener must be a process of our own user: a socket of someone else's would
            // receive our folder and arguments.
            ucred credentials {};
            socklen_t length = sizeof(credentials);
            if (::getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
                return fail(fmt::format("Could not check the running instance at '{}': {}", path.string(), os_error(errno)));
            if (credentials.uid != ::getuid())
                return fail(fmt::format("The single-instance socket '{}' belongs to another user (uid {})", path.string(), credentials.uid));
            return send_all(fd.fd, message, std::chrono::steady_clock::now() + wait);
        }
        last_error = errno;
        // The running instance may hold the lock but not listen yet (or listen again soon, after a
        // cleaner removed its socket), or its queue may be full for a moment.
        bool const worth_retrying = last_error == ENOENT || last_error == ECONNREFUSED || last_error == EAGAIN;
        if (!worth_retrying || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail(fmt::format("The running instance did not answer at '{}': {}", path.string(), os_error(last_error)));
}

} // namespace quill::platform
