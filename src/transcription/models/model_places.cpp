// transcription/models/model_places.cpp: the search list.
#include "transcription/models/model_places.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "common/environment.h"
#include "common/text.h"

namespace quill::models {

namespace fs = std::filesystem;

namespace {

// Builds the ordered list of folders searched for models. model_search_dirs takes the places in
// force, adds the models root and then the executable's folder or the wider development set, and
// passes every entry through push_unique_dir, so the first mention of a folder fixes its rank. The
// mutex guards only the shared pointer: the places behind it are const, and a caller that holds
// them keeps them alive even when ScopedModelPlaces swaps in others.
std::mutex g_places_mutex;
std::shared_ptr<ModelPlaces const> g_places;   // Null: the process's own places.

// A path as the components that decide equality; the leading "/" counts as one.
std::vector<std::string_view> components(fs::path const& path)
{
    // The parts are views into the path's own text, so the path must outlive the returned vector.
    std::string_view rest(path.native());
    std::vector<std::string_view> parts;
    if (rest.starts_with('/')) {
        parts.push_back("/");
    }
    // False for an absolute path: "/./a" gives "/", "a" just as "/a" does, while "./a" gives ".",
    // "a" and so differs from "a".
    bool first = parts.empty();
    while (!rest.empty()) {
        auto const slash = rest.find('/');
        auto const part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty())
            continue;
        // Only a leading "." of a relative path is a component of its own.
        if (part != "." || first)
            parts.push_back(part);
        first = false;
    }
    return parts;
}

Result<fs::path> process_working_dir()
{
    // The error_code overload turns a failure, such as a working folder that was deleted, into a
    // failed Result instead of an exception.
    std::error_code error;
    auto path = fs::current_path(error);
    if (error)
        return fail(error.message());
    return path;
}

} // namespace

std::shared_ptr<ModelPlaces const> model_places()
{
    std::scoped_lock lock(g_places_mutex);
    if (!g_places)
        g_places = std::make_shared<ModelPlaces const>();
    return g_places;
}

ScopedModelPlaces::ScopedModelPlaces(ModelPlaces places)
{
    auto replacement = std::make_shared<ModelPlaces const>(std::move(places));
    std::scoped_lock lock(g_places_mutex);
    // The old pointer may be null, and is put back as such. Nested objects must end in reverse
    // order of creation, or an outdated override comes back into force.
    m_previous = std::exchange(g_places, std::move(replacement));
}

ScopedModelPlaces::~ScopedModelPlaces()
{
    std::scoped_lock lock(g_places_mutex);
    g_places = std::move(m_previous);
}

bool dev_mode()
{
    char const* value = env::get(env::GLIMMER_DEV);
    // Only presence and encoding count, so an empty value or "0" also turns the mode on.
    return value && is_valid_utf8(value);
}

std::optional<fs::path> models_root_dir()
{
    auto home = model_places()->folders.home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".glimmer-drift" / "models";
}

void push_unique_dir(std::vector<fs::path>& dirs, fs::path const& path)
{
    auto const wanted = components(path);
    for (auto const& dir : dirs) {
        if (components(dir) == wanted)
            return;
    }
    dirs.push_back(path);
}

void push_ancestor_candidates(std::vector<fs::path>& dirs, fs::path const& folder)
{
    fs::path current = folder;
    // For "/w/app" the rounds are "/w/app", "/w" and "/". For "a/b" they are "a/b" and "a", since
    // the parent of "a" is empty.
    for (;;) {
        push_unique_dir(dirs, current);
        push_unique_dir(dirs, current / "models");
        push_unique_dir(dirs, current / "resources");
        push_unique_dir(dirs, current / "resources" / "models");
        auto parent = current.parent_path();
        // parent_path of "/" is "/"; of "a/" it is "a" (the empty last element), so compare
        // components rather than text.
        if (parent.empty() || components(parent) == components(current))
            break;
        current = parent;
    }
}

std::vector<fs::path> model_search_dirs()
{
    auto const places = model_places();
    std::vector<fs::path> dirs;
    if (auto root = models_root_dir()) {
        push_unique_dir(dirs, *root);
        push_unique_dir(dirs, *root / MODEL_DIR_NAME);
    }
    auto const executable_dir = places->executable_dir ? places->executable_dir() : places->folders.executable_dir();
    if (dev_mode()) {
        // These stay relative, so the system resolves them against the process's real working
        // folder when they are used, even if places->working_dir names another.
        push_unique_dir(dirs, "models");
        push_unique_dir(dirs, fs::path(DEV_NATIVE_PROJECT_DIR) / "models");
        push_unique_dir(dirs, fs::path("..") / "models");
        push_unique_dir(dirs, fs::path("..") / ".." / "models");
        auto const working_dir = places->working_dir ? places->working_dir() : process_working_dir();
        if (working_dir)
            push_ancestor_candidates(dirs, *working_dir);
        // Ancestors shared with the working folder are already listed: after "/w/app", the folder
        // "/w/app/bin" adds only its own four entries.
        if (executable_dir)
            push_ancestor_candidates(dirs, *executable_dir);
    } else if (executable_dir) {
        push_unique_dir(dirs, *executable_dir);
        push_unique_dir(dirs, *executable_dir / "models");
        push_unique_dir(dirs, *executable_dir / "resources");
        push_unique_dir(dirs, *executable_dir / "resources" / "models");
    }
    return dirs;
}

} // namespace quill::models
