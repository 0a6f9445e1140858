// platform/linux/window_state.cpp: reading and writing ".window-state.json".
#include "platform/linux/window_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "common/strict_json.h"

namespace quill::platform {

namespace {

// Converts window states to JSON and back, and keeps a map of them in one file. Writing passes
// each state through to_json; reading passes each entry through window_state_from_json, which
// checks it again, since the file may have been changed by hand. A bad size drops the entry, a bad
// position drops just the position, and a bad flag falls back to its default.
constexpr std::int64_t MAX_SIZE = 100'000;
constexpr std::int64_t MAX_POSITION = 1'000'000;

// Both limits used in this file fit an int, so the final cast loses nothing. A width of 0 or
// 100,001 gives none.
std::optional<int> whole_number(Json const& object, char const* key, std::int64_t low, std::int64_t high)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    auto value = it->get<std::int64_t>();
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

// A value of the wrong type counts as missing: "visible": 1 gives the fallback true, and
// "maximized": 1 gives false.
bool flag(Json const& object, char const* key, bool fallback)
{
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

} // namespace

Json to_json(WindowState const& state)
{
    Json value = Json::object();
    value["width"] = state.width;
    value["height"] = state.height;
    // A state with one coordinate is written with neither, matching what the reader accepts.
    if (state.x && state.y) {
        value["x"] = *state.x;
        value["y"] = *state.y;
    }
    value["maximized"] = state.maximized;
    value["visible"] = state.visible;
    value["decorated"] = state.decorated;
    value["fullscreen"] = state.fullscreen;
    return value;
}

std::optional<WindowState> window_state_from_json(Json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    WindowState state;
    auto width = whole_number(value, "width", 1, MAX_SIZE);
    auto height = whole_number(value, "height", 1, MAX_SIZE);
    if (!width || !height)
        return std::nullopt;
    state.width = *width;
    state.height = *height;
    auto x = whole_number(value, "x", -MAX_POSITION, MAX_POSITION);
    auto y = whole_number(value, "y", -MAX_POSITION, MAX_POSITION);
    // With x 10 and y 2,000,000 both are dropped, but the entry keeps its size and flags.
    if (x && y) {
        state.x = x;
        state.y = y;
    }
    state.maximized = flag(value, "maximized", false);
    state.visible = flag(value, "visible", true);
    state.decorated = flag(value, "decorated", true);
    state.fullscreen = flag(value, "fullscreen", false);
    return state;
}

Result<WindowStates> read_window_states(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Other causes, such as denied permission, are errors, so an existing file is not mistaken
        // for an empty one.
        if (errno == ENOENT)
            return WindowStates {};
        return fail(fmt::format("Could not read window state '{}': {}", file.string(), std::strerror(errno)));
    }
    std::stringstream text;
    text << in.rdbuf();
    auto document = strict_json::read_json(text.str(), strict_json::ANY);
    if (!document)
        return fail(fmt::format("Window state '{}' is not a JSON object: {}", file.string(), document.error()));
    if (!document->is_object())
        return fail(fmt::format("Window state '{}' is not a JSON object", file.string()));
    WindowStates states;
    for (auto const& [label, value] : document->items()) {
        if (auto state = window_state_from_json(value))
            states.emplace(label, *state);
    }
    return states;
}

Result<void> write_window_states(std::filesystem::path const& file, WindowStates const& states)
{
    std::error_code error;
    // The error is not checked here: if the folder is unusable, opening the temporary file fails
    // below and reports it.
    std::filesystem::create_directories(file.parent_path(), error);
    // The document starts empty, so entries that reading skipped disappear from the file at the
    // next write.
    Json document = Json::object();
    for (auto const& [label, state] : states)
        document[label] = to_json(state);
    // The temporary file sits in the same folder because a rename cannot cross file systems. The
    // process id keeps two running programs from writing to the same one.
    auto temporary = file;
    temporary += fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << document.dump();
        // Output is buffered, so a full disk may show up only at this flush. It must come before
        // the check.
        out.flush();
        if (!out)
            return fail(fmt::format("Could not write window state '{}': {}", temporary.string(), std::strerror(errno)));
    }
    std::filesystem::rename(temporary, file, error);
    if (error) {
        // error still holds the rename's reason for the message below.
        std::filesystem::remove(temporary);
        return fail(fmt::format("Could not replace window state '{}': {}", file.string(), error.message()));
    }
    return {};
}

} // namespace quill::platform
