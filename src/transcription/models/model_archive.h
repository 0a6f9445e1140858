// transcription/models/model_archive.h: unpacking the model archive (a bzip2-compressed tar).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "common/result.h"

namespace quill::models {

// The most a model archive may unpack to, in bytes, a limit of ours kept well above a speech
// model: an archive that unpacks to more (one made to fill the disk, say) is refused there.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t { 4 } << 30;

// What one unpacking may write: the archive's entries together, as their headers state them, stay
// within max_bytes and within the space free on the destination's file system when it begins.
// The check is made at each entry's header, before any of its bytes is written, so a refused
// archive has filled nothing.
struct UnpackLimits {
    std::uint64_t max_bytes { MAX_UNPACKED_BYTES };
};

// "23.9 MiB", "4.0 GiB", "512 bytes": a count of bytes for messages.
std::string byte_count_text(std::uint64_t bytes);

// The space free for an unprivileged writer on the file system of the open folder or file, or
// none when the system cannot tell.
std::optional<std::uint64_t> free_bytes_at(int fd);

// Unpacks archive into folder, where its own top folder supplies the model folder. Does nothing
// when folder's model folder already holds a complete model (missing_model_file finds nothing
// missing); over an incomplete one the archive is unpacked, its files replacing those there.
//
// The archive comes from outside, so unpacking is strict: an entry that is absolute, has a ".."
// component, would be written through a link, or is a link that leads out of the destination
// where it resolves in the tree the merge leaves behind (through other links too, those already
// in the destination included) is refused, as are hard links to links, device files, FIFOs and
// sockets; so is an archive after whose merge a link already standing in a shared folder would
// lead out. Owners and modes are not restored. Everything is unpacked into a hidden sibling
// staging folder first and moved into place, one entry at a time below a descriptor of the
// destination without following links, only when the whole archive was read and its links
// checked; on failure the staging folder is removed, so an interrupted unpack never leaves a half
// model behind that a later search would count as present.
// Staging folders left by a killed unpack are removed by the next call. One process-wide lock
// serialises unpackings, and the presence check is made inside it. Blocking; any thread.
Result<void> extract_model_archive(std::filesystem::path const& archive, std::filesystem::path const& folder,
    UnpackLimits limits = {});

// Where an unpacking failed, for callers that report it in words of their own.
enum class UnpackStage {
    OpenArchive,    // the archive file could not be opened
    CreateFolder,   // the temporary folder beside the destination could not be made
    ReadEntries,    // the file could not be read as a bzip2-compressed tar at all
    ReadEntry,      // an entry after the first could not be read
    EntryOutside,   // an entry's path is absolute or holds a ".." component
    WriteEntry,     // an entry was refused (links, special files) or could not be written or moved
    Space,          // past UnpackLimits: the reason is a whole sentence for the user
};

struct UnpackFailure {
    UnpackStage stage;
    std::string reason;   // The reader's or the system's words.
};

// Unpacks the whole archive below folder (which must exist) with the rules and the temporary
// folder of extract_model_archive, without its presence check; serialised with it. Blocking.
Result<void, UnpackFailure> unpack_archive(std::filesystem::path const& archive, std::filesystem::path const& folder,
    UnpackLimits limits = {});

} // namespace quill::models
