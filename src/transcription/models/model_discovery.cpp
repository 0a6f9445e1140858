// transcription/models/model_discovery.cpp: the two passes over the search list.
#include "transcription/models/model_discovery.h"

#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "transcription/progress_events.h"
#include "transcription/models/model_archive.h"
#include "transcription/models/model_places.h"

namespace quill::models {

namespace fs = std::filesystem;

namespace {

using Step = std::function<void(std::uint8_t percent, char const* message)>;

std::mutex g_unloadable_mutex;
std::optional<std::string> g_unloadable;

bool entry_exists(fs::path const& path)
{
    // The error code overload does not throw: a path that cannot be examined counts as absent and
    // the search moves on.
    std::error_code error;
    return fs::exists(path, error);
}

// All folders are tried for loose files before any archive is considered, so a model already in
// place in a later folder wins over an archive in an earlier one and nothing is unpacked
// needlessly.
Result<ModelPaths> search(Step const& step)
{
    step(5, "Checking cached Sherpa models...");
    auto const dirs = model_search_dirs();
    auto const found = [&](ModelPaths paths) -> Result<ModelPaths> {
        step(95, "Sherpa model assets verified.");
        step(100, "Sherpa model ready.");
        return paths;
    };

    for (auto const& dir : dirs) {
        if (auto paths = resolve_model_files(dir))
            return found(*paths);
        if (auto paths = resolve_model_files(dir / MODEL_DIR_NAME))
            return found(*paths);
    }

    step(15, "Looking for Sherpa model archive...");
    for (auto const& dir : dirs) {
        if (!entry_exists(dir / MODEL_ARCHIVE_NAME))
            continue;
        step(25, "Found model archive. Extracting (first run)...");
        // A failed unpacking returns from search at once, so archives in later folders are not
        // tried.
        QUILL_TRY(extract_model_archive(dir / MODEL_ARCHIVE_NAME, dir));
        step(70, "Verifying extracted model assets...");
        // If the unpacked files form no complete model in either place, the loop goes on to the
        // next folder.
        if (auto paths = resolve_model_files(dir / MODEL_DIR_NAME))
            return found(*paths);
        if (auto paths = resolve_model_files(dir))
            return found(*paths);
    }

    if (dev_mode()) {
        std::string searched;
        for (auto const& dir : dirs)
            searched += (searched.empty() ? "" : ", ") + display_path(dir);
        return fail(fmt::format("Sherpa model files not found. Place `{}` or its extracted contents inside one of: {}",
            MODEL_ARCHIVE_NAME, searched));
    }
    // The percentage drops here, from 15 to 10 when no archive was found. Development mode has
    // returned before this step.
    step(10, "Models not found. Download required...");
    return fail(MODELS_NEED_DOWNLOAD, ErrorKind::ModelsNeedDownload);
}

} // namespace

Result<ModelPaths> ensure_model_assets(shell::App const& app)
{
    // Capturing app by reference is enough, since search calls the step only while it runs.
    return search([&app](std::uint8_t percent, char const* message) { emit_progress_step(app, percent, message); });
}

Result<ModelPaths> locate_model()
{
    return search([](std::uint8_t, char const*) { });
}

bool model_files_present()
{
    for (auto const& dir : model_search_dirs()) {
        // The first pass of search without its second: an archive alone gives false.
        if (resolve_model_files(dir) || resolve_model_files(dir / MODEL_DIR_NAME))
            return true;
    }
    return false;
}

Result<fs::path> silero_vad_model_path()
{
    for (auto const& dir : model_search_dirs()) {
        // Folder order comes first: either place in an earlier folder beats both places in a later
        // one.
        if (entry_exists(dir / SILERO_VAD_FILE))
            return dir / SILERO_VAD_FILE;
        if (entry_exists(dir / "silero_vad" / SILERO_VAD_FILE))
            return dir / "silero_vad" / SILERO_VAD_FILE;
    }
    return fail(fmt::format("Silero VAD model not found; place {} in a models directory (e.g. models/silero_vad)",
        SILERO_VAD_FILE));
}

void mark_model_unloadable(std::string reason)
{
    std::scoped_lock lock(g_unloadable_mutex);
    // A later mark replaces an earlier one.
    g_unloadable = std::move(reason);
}

void clear_model_unloadable()
{
    std::scoped_lock lock(g_unloadable_mutex);
    g_unloadable.reset();
}

std::optional<std::string> model_unloadable()
{
    std::scoped_lock lock(g_unloadable_mutex);
    // The copy is made while the lock is held, so the caller's text is unaffected by later
    // changes.
    return g_unloadable;
}

} // namespace quill::models
