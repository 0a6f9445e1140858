// transcription/models/model_files.cpp: direct lookup and the recursive walks of development mode.
#include "transcription/models/model_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <set>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "transcription/models/model_places.h"

namespace quill::models {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return lower;
}

bool is_network_name(fs::path const& path, std::string_view word)
{
    std::string const name = path.filename().native();   // A copy: filename() is a temporary.
    if (!is_valid_utf8(name))
        return false;
    auto const lower = ascii_lower(name);
    return lower.starts_with(word) && lower.ends_with(".onnx");
}

bool is_tokens_name(fs::path const& path)
{
    std::string const name = path.filename().native();   // A copy: filename() is a temporary.
    return is_valid_utf8(name) && ascii_lower(name) == "tokens.txt";
}

// Folders are told apart by device and inode, so a link that leads back up the tree (a cycle such
// as /proc/self/root) is entered once, not forever.
using FolderId = std::pair<dev_t, ino_t>;

// One listing of folder for several words: each gets the first regular file, in listing order, whose
// name fits it. The name is tested first, so only candidates cost a status call.
struct Wanted {
    std::string_view word;
    std::optional<fs::path>* found;
};

void find_onnx_files(fs::path const& folder, std::initializer_list<Wanted> wanted)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return;
        for (auto const& w : wanted) {
            if (*w.found || !is_network_name(it->path(), w.word))
                continue;
            std::error_code type_error;
            if (it->is_regular_file(type_error))
                *w.found = it->path();
        }
    }
}

std::optional<FolderId> folder_id(fs::path const& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return FolderId { info.st_dev, info.st_ino };
}

using NameMatch = std::function<bool(fs::path const&)>;

std::optional<fs::path> walk(fs::path const& folder, NameMatch const& matches, std::set<FolderId>& visited)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return std::nullopt;   // An unreadable entry ends this folder's search.
        auto const& entry = *it;
        std::error_code type_error;
        if (entry.is_directory(type_error)) {
            auto id = folder_id(entry.path());
            if (!id || !visited.insert(*id).second)
                continue;
            if (auto found = walk(entry.path(), matches, visited))
                return found;
            continue;
        }
        if (matches(entry.path()))
            return entry.path();
    }
    return std::nullopt;
}

std::optional<fs::path> walk_from(fs::path const& folder, NameMatch const& matches)
{
    std::set<FolderId> visited;
    if (auto id = folder_id(folder))
        visited.insert(*id);
    return walk(folder, matches, visited);
}

} // namespace

std::string display_path(fs::path const& path) { return lossy_utf8(path.native()); }

Result<std::string> path_to_string(fs::path const& path)
{
    if (!is_valid_utf8(path.native()))
        return fail("Invalid path: " + display_path(path));
    return path.native();
}

std::optional<fs::path> find_onnx_file(fs::path const& folder, std::string_view word)
{
    std::optional<fs::path> found;
    find_onnx_files(folder, { { word, &found } });
    return found;
}

std::optional<fs::path> find_onnx_file_recursive(fs::path const& folder, std::string_view word)
{
    return walk_from(folder, [word](fs::path const& path) { return is_network_name(path, word); });
}

std::optional<fs::path> find_tokens_file_recursive(fs::path const& folder)
{
    return walk_from(folder, is_tokens_name);
}

std::optional<ModelPaths> resolve_model_files(fs::path const& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::nullopt;

    // Most search folders hold nothing: without "tokens.txt" the folder is not even listed.
    std::optional<fs::path> tokens;
    std::optional<fs::path> encoder;
    std::optional<fs::path> decoder;
    std::optional<fs::path> joiner;
    if (fs::exists(folder / "tokens.txt", error))
        tokens = folder / "tokens.txt";
    if (tokens)
        find_onnx_files(folder, { { "encoder", &encoder }, { "decoder", &decoder }, { "joiner", &joiner } });
    if (encoder && decoder && joiner)
        return ModelPaths { *encoder, *decoder, *joiner, *tokens };

    if (!dev_mode())
        return std::nullopt;
    tokens = find_tokens_file_recursive(folder);
    encoder = find_onnx_file_recursive(folder, "encoder");
    decoder = find_onnx_file_recursive(folder, "decoder");
    joiner = find_onnx_file_recursive(folder, "joiner");
    if (tokens && encoder && decoder && joiner)
        return ModelPaths { *encoder, *decoder, *joiner, *tokens };
    return std::nullopt;
}

std::optional<fs::path> missing_model_file(fs::path const& folder)
{
    if (resolve_model_files(folder))
        return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(folder, error) || !fs::exists(folder / "tokens.txt", error))
        return folder / "tokens.txt";
    for (char const* word : { "encoder", "decoder", "joiner" }) {
        if (!find_onnx_file(folder, word))
            return folder / (std::string(word) + "*.onnx");
    }
    return folder / "tokens.txt";   // Only a walk of development mode could tell more.
}

} // namespace quill::models
