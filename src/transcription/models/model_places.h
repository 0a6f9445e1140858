// transcription/models/model_places.h: where model files are looked for, and in which order.
//
// The search list is built afresh at every call from the models root in the user's home, the
// executable's folder and, in development mode, folders around the working folder. Nothing is
// cached; files that appear between two calls are found by the next one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "shell/folders.h"

namespace quill::models {

inline constexpr char const* MODEL_DIR_NAME = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
inline constexpr char const* MODEL_ARCHIVE_NAME = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2";
inline constexpr char const* SILERO_VAD_FILE = "silero_vad.onnx";
inline constexpr char const* MODELS_NEED_DOWNLOAD = "MODELS_NEED_DOWNLOAD";
// The native project's folder in the development tree; its "models" folder is searched in
// development mode.
inline constexpr char const* DEV_NATIVE_PROJECT_DIR = "src";

// What the search starts from. The program uses the process's own; tests put temporary folders
// in their place.
struct ModelPlaces {
    shell::Folders folders;                                              // home_dir gives the models root
    std::function<Result<std::filesystem::path>()> working_dir;          // null: the process's
    std::function<Result<std::filesystem::path>()> executable_dir;       // null: folders.executable_dir()
};

// The places in force. Any thread.
std::shared_ptr<ModelPlaces const> model_places();

// For tests: puts `places` in force for the life of this object.
class ScopedModelPlaces {
public:
    explicit ScopedModelPlaces(ModelPlaces places);
    ~ScopedModelPlaces();
    ScopedModelPlaces(ScopedModelPlaces const&) = delete;
    ScopedModelPlaces& operator=(ScopedModelPlaces const&) = delete;

private:
    std::shared_ptr<ModelPlaces const> m_previous;
};

// True while GLIMMER_DEV is set to a valid UTF-8 value. Read afresh at each call.
bool dev_mode();

// ~/.glimmer-drift/models, or none when the home folder is unknown. Creates nothing.
std::optional<std::filesystem::path> models_root_dir();

// The ordered search list without duplicates.
std::vector<std::filesystem::path> model_search_dirs();

// Appends path unless an equal path is listed already. Paths are compared component by component:
// repeated separators and "." components after the first make no difference, letter case does, and
// neither ".." nor links are resolved.
void push_unique_dir(std::vector<std::filesystem::path>& dirs, std::filesystem::path const& path);

// Appends, for folder and each of its ancestors up to the root: the folder, its "models", its
// "resources" and "resources/models".
void push_ancestor_candidates(std::vector<std::filesystem::path>& dirs, std::filesystem::path const& folder);

} // namespace quill::models
