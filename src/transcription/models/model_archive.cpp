// transcription/models/model_archive.cpp: libarchive reads, our own code writes.
//
// libarchive's disk writer would make its safety checks relative to the process's working folder
// (or refuse absolute destinations that pass through any link, such as a home folder reached
// through one). The working folder is shared by every thread, so entries are written here with
// openat() below a folder descriptor instead, refusing links on the way down (O_NOFOLLOW).
#include "transcription/models/model_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/c_handle.h"
#include "common/text.h"
#include "logging/log.h"
#include "transcription/models/archive_library.h"
#include "transcription/models/folder_beneath.h"
#include "transcription/models/model_files.h"
#include "transcription/models/model_places.h"

namespace quill::models {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_BLOCK_BYTES = 8192;
constexpr int MAX_LINK_HOPS = 40;   // As the system allows when it resolves a path.

std::mutex g_unpack_mutex;

std::string errno_text(int error) { return os_error_text(error); }

using Fd = OwnedFd;

void free_reader(archive* reader) noexcept { libarchive().archive_read_free(reader); }
using ArchiveReader = CHandle<archive, free_reader>;

// The reader's own message, or fallback when it has none.
std::string reader_error(archive* reader, char const* fallback)
{
    char const* text = libarchive().archive_error_string(reader);
    return text ? text : fallback;
}

// What the entries of one unpacking may still take, judged at each entry's header.
struct Budget {
    std::uint64_t limit;                  // UnpackLimits::max_bytes
    std::optional<std::uint64_t> free;    // free on the destination's file system when it began
    std::uint64_t claimed { 0 };          // the sizes of the entries so far

    Result<void> claim(std::uint64_t bytes)
    {
        claimed = bytes > UINT64_MAX - claimed ? UINT64_MAX : claimed + bytes;
        if (claimed > limit)
            return fail(fmt::format("the archive unpacks to more than {}, the most a model archive may hold", byte_count_text(limit)));
        if (free && claimed > *free)
            return fail(fmt::format("not enough free space to unpack it: at least {} needed, {} free", byte_count_text(claimed),
                byte_count_text(*free)));
        return {};
    }
};

// The components of an entry's path. Absolute paths and ".." are refused: a model archive only
// ever holds paths below its own top folder.
Result<std::vector<std::string>> entry_components(std::string_view path)
{
    if (path.starts_with('/'))
        return fail(fmt::format("entry '{}' has an absolute path", path));
    std::vector<std::string> parts;
    for (std::string_view rest = path; !rest.empty();) {
        auto const slash = rest.find('/');
        auto const part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return fail(fmt::format("entry '{}' reaches outside the destination", path));
        parts.emplace_back(part);
    }
    return parts;
}

bool is_link_at(int folder, std::string const& name)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

enum class Create { Yes, No };

// Opens the folder that holds the last component of parts, below root, never following a link.
Result<Fd> open_parent(int root, std::vector<std::string> const& parts, std::string_view path, Create create)
{
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return fail(errno_text(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto const& name = parts[i];
        if (create == Create::Yes && ::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(fmt::format("could not create folder for entry '{}': {}", path, errno_text(errno)));
        Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            int const error = errno;
            if (is_link_at(current.get(), name))
                return fail(fmt::format("entry '{}' would be written through a link", path));
            return fail(fmt::format("could not open folder for entry '{}': {}", path, errno_text(error)));
        }
        current = std::move(next);
    }
    return current;
}

// Removes whatever non-folder stands at name, so that a later entry replaces an earlier one.
Result<void> clear_place(int folder, std::string const& name, std::string_view path)
{
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(fmt::format("could not replace entry '{}': {}", path, errno_text(errno)));
    return {};
}

std::vector<std::string> split_path(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        auto const slash = text.find('/');
        parts.emplace_back(text.substr(0, slash));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    }
    return parts;
}

std::string join_path(std::vector<std::string> const& parts)
{
    std::string joined;
    for (auto const& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

// The tree an unpacking leaves behind: the staging tree laid over the destination, where folders
// merge and anything else in the staging tree replaces what stands in the destination. Links are
// judged in it, not in the archive's own tree alone: a link that stays inside its archive can lead
// out through links that earlier archives left in the destination ("d -> ." from one archive,
// "t -> d/.." from the next). Before the merge, while only the staging tree exists, destination is -1.
struct MergedTree {
    int staging;
    int destination;
};

// What stands at parts (each component before the last a real folder of the merged tree): its
// kind, and the descriptor of the tree that holds it. None when nothing does.
std::optional<std::pair<struct stat, int>> entry_in(MergedTree tree, std::vector<std::string> const& parts)
{
    auto const here = join_path(parts);
    struct stat info {};
    if (::fstatat(tree.staging, here.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return std::pair { info, tree.staging };
    if (tree.destination < 0)
        return std::nullopt;
    // The destination's entry counts only where every folder above it is a real folder there too:
    // a staging folder replaces a link of the destination, and what the link led to.
    std::vector<std::string> above;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        above.push_back(parts[i]);
        if (::fstatat(tree.destination, join_path(above).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            return std::nullopt;
    }
    if (::fstatat(tree.destination, here.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return std::pair { info, tree.destination };
    return std::nullopt;
}

// A link's target must stay inside the destination where it resolves in the merged tree: each
// component is followed as the system would, through the links already there (a chain such as
// "x/up -> .." and then "downloads -> x/up/../../OUT" leaves through the first link). Components
// that do not exist yet are taken as they are written. `folder` is the link's own folder.
Result<void> check_link_resolves_inside(MergedTree tree, std::vector<std::string> folder, std::string_view target, std::string_view path)
{
    auto const outside = [&] { return fail(fmt::format("link '{}' points outside the destination", path)); };
    if (target.starts_with('/'))
        return outside();
    auto pending = split_path(target);
    std::reverse(pending.begin(), pending.end());   // Taken from the back.
    int hops = 0;
    while (!pending.empty()) {
        auto part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (folder.empty())
                return outside();
            folder.pop_back();
            continue;
        }
        folder.push_back(std::move(part));
        // Every component before this one is a real folder or missing, so this names one place.
        auto const found = entry_in(tree, folder);
        if (!found || !S_ISLNK(found->first.st_mode))
            continue;
        if (++hops > MAX_LINK_HOPS)
            return fail(fmt::format("link '{}' passes through too many links", path));
        std::string inner(PATH_MAX, '\0');
        auto const length = ::readlinkat(found->second, join_path(folder).c_str(), inner.data(), inner.size());
        if (length < 0)
            return fail(fmt::format("could not read link '{}': {}", path, errno_text(errno)));
        inner.resize(static_cast<std::size_t>(length));
        if (inner.starts_with('/'))
            return outside();
        folder.pop_back();   // The link's target continues from the link's folder.
        auto inner_parts = split_path(inner);
        pending.insert(pending.end(), inner_parts.rbegin(), inner_parts.rend());
    }
    return {};
}

// A later link can change where an earlier one leads, so once the whole tree is there every link
// in it is resolved again, in the tree it is about to be merged into.
Result<void> check_all_links(fs::path const& staging_path, MergedTree tree)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(staging_path, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_symlink(error))
            continue;
        auto const relative = it->path().lexically_relative(staging_path);
        std::vector<std::string> folder;
        for (auto const& part : relative.parent_path())
            folder.push_back(part.string());
        auto const target = fs::read_symlink(it->path(), error);
        if (error)
            break;
        QUILL_TRY(check_link_resolves_inside(tree, std::move(folder), target.native(), relative.native()));
    }
    if (error)
        return fail(fmt::format("could not check the unpacked links: {}", os_error_text(error.value())));
    return {};
}

Result<void> write_file_data(archive* reader, archive_entry* entry, int fd, std::string_view path)
{
    // The header's size was claimed from the budget; no data block may reach past it.
    auto const declared = libarchive().archive_entry_size_is_set(entry) ? libarchive().archive_entry_size(entry) : la_int64_t { 0 };
    void const* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int const status = libarchive().archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return fail(reader_error(reader, "unreadable entry data"));
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(declared))
            return fail(fmt::format("entry '{}' holds more data than its header states", path));
        auto const* bytes = static_cast<char const*>(block);
        while (size > 0) {
            ssize_t const written = ::pwrite(fd, bytes, size, offset);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return fail(fmt::format("could not write entry '{}': {}", path, errno_text(errno)));
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
            offset += written;
        }
    }
    // A sparse file may end in a hole that no data block reaches.
    if (libarchive().archive_entry_size_is_set(entry) && ::ftruncate(fd, libarchive().archive_entry_size(entry)) != 0)
        return fail(fmt::format("could not write entry '{}': {}", path, errno_text(errno)));
    return {};
}

Result<void> write_entry(archive* reader, archive_entry* entry, int root)
{
    char const* raw_path = libarchive().archive_entry_pathname(entry);
    std::string_view const path = raw_path ? raw_path : "";
    auto const parts = QUILL_TRY(entry_components(path));
    if (parts.empty())
        return {};   // "./" itself: the destination, which exists.
    auto const parent = QUILL_TRY(open_parent(root, parts, path, Create::Yes));
    auto const& name = parts.back();

    if (char const* hardlink = libarchive().archive_entry_hardlink(entry)) {
        auto const target_parts = QUILL_TRY(entry_components(hardlink));
        if (target_parts.empty())
            return fail(fmt::format("link '{}' points outside the destination", path));
        auto const target_parent = QUILL_TRY(open_parent(root, target_parts, hardlink, Create::No));
        // A hard link to a symbolic link is a copy of that link in another folder, where its
        // target may lead somewhere else.
        if (is_link_at(target_parent.get(), target_parts.back()))
            return fail(fmt::format("entry '{}' is a hard link to a link", path));
        QUILL_TRY(clear_place(parent.get(), name, path));
        if (::linkat(target_parent.get(), target_parts.back().c_str(), parent.get(), name.c_str(), 0) != 0)
            return fail(fmt::format("could not link entry '{}': {}", path, errno_text(errno)));
        return {};
    }

    switch (libarchive().archive_entry_filetype(entry)) {
    case AE_IFDIR: {
        if (::mkdirat(parent.get(), name.c_str(), 0777) == 0)
            return {};
        struct stat info {};
        if (errno == EEXIST && ::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(info.st_mode))
            return {};
        return fail(fmt::format("could not create folder '{}': {}", path, errno_text(EEXIST)));
    }
    case AE_IFREG: {
        QUILL_TRY(clear_place(parent.get(), name, path));
        Fd file(::openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file)
            return fail(fmt::format("could not create entry '{}': {}", path, errno_text(errno)));
        return write_file_data(reader, entry, file.get(), path);
    }
    case AE_IFLNK: {
        char const* target = libarchive().archive_entry_symlink(entry);
        QUILL_TRY(check_link_resolves_inside({ root, -1 }, { parts.begin(), parts.end() - 1 }, target ? target : "", path));
        QUILL_TRY(clear_place(parent.get(), name, path));
        if (::symlinkat(target, parent.get(), name.c_str()) != 0)
            return fail(fmt::format("could not create link '{}': {}", path, errno_text(errno)));
        return {};
    }
    default:
        return fail(fmt::format("entry '{}' is a device file, FIFO or socket, which a model archive never holds", path));
    }
}

Result<void, UnpackFailure> unpack_into(archive* reader, int root, Budget& budget)
{
    auto const failed = [](UnpackStage stage, std::string reason) {
        return tl::unexpected(UnpackFailure { stage, std::move(reason) });
    };
    bool first = true;
    for (;;) {
        archive_entry* entry = nullptr;
        int const status = libarchive().archive_read_next_header(reader, &entry);
        auto const stage = first ? UnpackStage::ReadEntries : UnpackStage::ReadEntry;
        if (first) {
            first = false;
            if (status != ARCHIVE_FATAL && libarchive().archive_filter_code(reader, 0) != ARCHIVE_FILTER_BZIP2)
                return failed(stage, "not a bzip2-compressed tar archive");
        }
        if (status == ARCHIVE_EOF)
            return {};
        if (status < ARCHIVE_WARN)
            return failed(stage, reader_error(reader, "unreadable archive"));
        char const* raw_path = libarchive().archive_entry_pathname(entry);
        if (auto parts = entry_components(raw_path ? raw_path : ""); !parts)
            return failed(UnpackStage::EntryOutside, parts.error());
        if (libarchive().archive_entry_filetype(entry) == AE_IFREG && !libarchive().archive_entry_hardlink(entry)) {
            auto const size = libarchive().archive_entry_size_is_set(entry) ? libarchive().archive_entry_size(entry) : 0;
            if (auto claimed = budget.claim(static_cast<std::uint64_t>(std::max<la_int64_t>(size, 0))); !claimed)
                return failed(UnpackStage::Space, claimed.error());
        }
        if (auto written = write_entry(reader, entry, root); !written)
            return failed(UnpackStage::WriteEntry, written.error());
    }
}

bool is_tokens_name(std::string_view name) { return name == "tokens.txt"; }

// The names in the folder open at fd, "tokens.txt" last.
Result<std::vector<std::string>> names_in(int fd, std::string_view shown)
{
    Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    DIR* listing = copy ? ::fdopendir(copy.get()) : nullptr;
    if (!listing)
        return fail(fmt::format("could not list '{}': {}", shown, errno_text(errno)));
    (void)copy.release();   // closedir closes it.
    std::vector<std::string> names;
    while (dirent const* entry = ::readdir(listing)) {
        std::string_view const name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    std::stable_partition(names.begin(), names.end(), [](std::string const& name) { return !is_tokens_name(name); });
    return names;
}

// A link already in the destination was judged when it arrived, and the merge can change where it
// leads ("u -> t/.." while there is no "t", then "t -> d" beside "d -> ."). The links standing in
// the folders that the merge shares with the destination are judged again: one that stays inside
// now and would lead out after the merge refuses the archive.
Result<void> check_links_already_there(MergedTree tree, std::vector<std::string> const& folder)
{
    auto const here = folder.empty() ? std::string(".") : join_path(folder);
    Fd standing_folder(::openat(tree.destination, here.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!standing_folder)
        return fail(fmt::format("could not check the links in '{}': {}", here, errno_text(errno)));
    for (auto const& name : QUILL_TRY(names_in(standing_folder.get(), here))) {
        auto parts = folder;
        parts.push_back(name);
        auto const path = join_path(parts);
        struct stat staged {};
        struct stat standing {};
        bool const is_staged = ::fstatat(tree.staging, path.c_str(), &staged, AT_SYMLINK_NOFOLLOW) == 0;
        if (::fstatat(tree.destination, path.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(standing.st_mode) && is_staged && S_ISDIR(staged.st_mode)) {
            QUILL_TRY(check_links_already_there(tree, parts));
            continue;
        }
        if (!S_ISLNK(standing.st_mode) || is_staged)
            continue;   // Not a link, or replaced by the staged entry.
        std::string target(PATH_MAX, '\0');
        auto const length = ::readlinkat(tree.destination, path.c_str(), target.data(), target.size());
        if (length < 0)
            return fail(fmt::format("could not read link '{}': {}", path, errno_text(errno)));
        target.resize(static_cast<std::size_t>(length));
        if (check_link_resolves_inside({ tree.destination, -1 }, folder, target, path))
            QUILL_TRY(check_link_resolves_inside(tree, folder, target, path));
    }
    return {};
}

// Moves the unpacked tree (open at from) into the destination folder (open at to), merging into
// folders that exist already. Every step names one entry inside an open folder and never follows a
// link, so the merge stays below the destination whatever links stand in it. "tokens.txt" goes
// last in each folder, so a merge cut short never leaves a model that counts as present.
Result<void> move_into_place(int from, int to, std::string const& shown)
{
    for (auto const& name : QUILL_TRY(names_in(from, shown))) {
        auto const where = shown.empty() ? name : shown + "/" + name;
        struct stat source {};
        struct stat target {};
        if (::fstatat(from, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(fmt::format("could not move '{}' into place: {}", where, errno_text(errno)));
        bool const target_exists = ::fstatat(to, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
        if (S_ISDIR(source.st_mode) && target_exists && S_ISDIR(target.st_mode)) {
            int constexpr FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            Fd inner_from(::openat(from, name.c_str(), FLAGS));
            Fd inner_to(::openat(to, name.c_str(), FLAGS));
            if (!inner_from || !inner_to)
                return fail(fmt::format("could not move '{}' into place: {}", where, errno_text(errno)));
            QUILL_TRY(move_into_place(inner_from.get(), inner_to.get(), where));
            continue;
        }
        if (target_exists && !S_ISDIR(target.st_mode) && ::unlinkat(to, name.c_str(), 0) != 0 && errno != ENOENT)
            return fail(fmt::format("could not move '{}' into place: {}", where, errno_text(errno)));
        if (::renameat(from, name.c_str(), to, name.c_str()) != 0)
            return fail(fmt::format("could not move '{}' into place: {}", where, errno_text(errno)));
    }
    return {};
}

// Staging folders are hidden siblings of the model folder: ".<model folder>.unpacking-XXXXXX".
std::string staging_prefix() { return std::string(".") + MODEL_DIR_NAME + ".unpacking-"; }

// Removes staging folders that an unpacking cut short by a kill or a power cut left behind (up to
// the archive's unpacked size). One still in use is locked by its unpacking and stays.
void remove_stale_staging(fs::path const& folder)
{
    auto const prefix = staging_prefix();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto const name = it->path().filename().string();
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 || !it->is_directory(error) || it->is_symlink(error))
            continue;
        Fd held(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed)
            log::warn(log::MODELS, "Could not remove the unfinished unpacking {}: {}", display_path(it->path()), os_error_text(removed.value()));
        else
            log::info(log::MODELS, "Removed the unfinished unpacking {}", display_path(it->path()));
    }
}

// A folder that removes itself, with everything in it, unless released.
class TemporaryFolder {
public:
    explicit TemporaryFolder(fs::path path)
        : m_path(std::move(path))
    {
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

Result<void, UnpackFailure> unpack(fs::path const& archive_path, fs::path const& folder, UnpackLimits limits)
{
    auto const failed = [](UnpackStage stage, std::string reason) {
        return tl::unexpected(UnpackFailure { stage, std::move(reason) });
    };

    if (auto loaded = archive_api(); !loaded)
        return failed(UnpackStage::OpenArchive, loaded.error());
    Fd input(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    int open_error = input ? 0 : errno;
    if (!open_error && ::fstat(input.get(), &info) == 0 && S_ISDIR(info.st_mode))
        open_error = EISDIR;
    if (open_error)
        return failed(UnpackStage::OpenArchive, errno_text(open_error));

    std::string pattern = (folder / (staging_prefix() + "XXXXXX")).native();
    if (!::mkdtemp(pattern.data()))
        return failed(UnpackStage::CreateFolder, fmt::format("could not write into {}: {}", display_path(folder), errno_text(errno)));
    TemporaryFolder staging { fs::path(pattern) };
    Fd root(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The lock marks the staging folder as in use until the unpacking ends, however it ends.
    if (!root || ::flock(root.get(), LOCK_EX | LOCK_NB) != 0)
        return failed(UnpackStage::WriteEntry, errno_text(errno));

    ArchiveReader reader(libarchive().archive_read_new());
    if (!reader)
        return failed(UnpackStage::ReadEntries, "out of memory");
    libarchive().archive_read_support_filter_bzip2(reader.get());
    libarchive().archive_read_support_format_tar(reader.get());
    if (libarchive().archive_read_open_fd(reader.get(), input.get(), READ_BLOCK_BYTES) != ARCHIVE_OK)
        return failed(UnpackStage::ReadEntries, reader_error(reader.get(), "unreadable"));
    Budget budget { limits.max_bytes, free_bytes_at(root.get()) };
    if (auto unpacked = unpack_into(reader.get(), root.get(), budget); !unpacked)
        return unpacked;
    Fd destination(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destination)
        return failed(UnpackStage::WriteEntry, fmt::format("could not open {}: {}", display_path(folder), errno_text(errno)));
    if (auto links = check_all_links(staging.path(), { root.get(), destination.get() }); !links)
        return failed(UnpackStage::WriteEntry, links.error());
    if (auto links = check_links_already_there({ root.get(), destination.get() }, {}); !links)
        return failed(UnpackStage::WriteEntry, links.error());
    if (auto moved = move_into_place(root.get(), destination.get(), ""); !moved)
        return failed(UnpackStage::WriteEntry, moved.error());
    return {};
}

} // namespace

std::string byte_count_text(std::uint64_t bytes)
{
    if (bytes < 1024)
        return fmt::format("{} bytes", bytes);
    char const* const units[] = { "KiB", "MiB", "GiB", "TiB" };
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

std::optional<std::uint64_t> free_bytes_at(int fd)
{
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Result<void> extract_model_archive(fs::path const& archive, fs::path const& folder, UnpackLimits limits)
{
    std::scoped_lock lock(g_unpack_mutex);
    remove_stale_staging(folder);
    auto const model_dir = folder / MODEL_DIR_NAME;
    std::error_code error;
    auto const missing = missing_model_file(model_dir);
    if (!missing) {
        log::info(log::MODELS, "Sherpa model assets already exist at {}", display_path(model_dir));
        return {};
    }
    if (fs::exists(model_dir, error))
        log::info(log::MODELS, "Sherpa model at {} is incomplete ({} is missing); unpacking the archive over it", display_path(model_dir),
            display_path(missing->filename()));
    log::info(log::MODELS, "Extracting Sherpa model archive: {}", display_path(archive));
    fs::create_directories(folder, error);
    if (error)
        return fail(fmt::format("Failed to create model directory {}: {}", display_path(folder), os_error_text(error.value())));
    auto unpacked = unpack(archive, folder, limits);
    if (unpacked)
        return {};
    auto const& [stage, reason] = unpacked.error();
    if (stage == UnpackStage::OpenArchive)
        return fail(fmt::format("Failed to open Sherpa archive {}: {}", display_path(archive), reason));
    return fail(fmt::format("Failed to unpack Sherpa archive {}: {}", display_path(archive), reason));
}

Result<void, UnpackFailure> unpack_archive(fs::path const& archive, fs::path const& folder, UnpackLimits limits)
{
    std::scoped_lock lock(g_unpack_mutex);
    remove_stale_staging(folder);
    return unpack(archive, folder, limits);
}

} // namespace quill::models
