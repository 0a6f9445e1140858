// transcription/models/model_discovery.h: the model search, with or without progress reports.
//
// All calls are synchronous, do blocking file-system work on the caller's thread, keep no state and
// may run at the same time (unpacking is serialised inside extract_model_archive).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/app.h"
#include "transcription/models/model_files.h"

namespace quill::models {

// Finds the transducer files, unpacking the model archive where one lies in a search folder.
// Sends "transcription-progress" steps through app. Fails with "MODELS_NEED_DOWNLOAD" when
// nothing is found (in development mode with a message that lists the folders searched), or with
// the unpacking's message.
Result<ModelPaths> ensure_model_assets(shell::App const& app);

// The same search and outcomes, without progress steps.
Result<ModelPaths> locate_model();

// True when the transducer files are found without unpacking anything.
bool model_files_present();

// The voice-activity model: "silero_vad.onnx" or "silero_vad/silero_vad.onnx" in a search folder.
Result<std::filesystem::path> silero_vad_model_path();

// A model that discovery finds complete but the speech library could not load (a network cut
// short, say): the warm-up marks it with the library's text, and then models_need_download answers
// true and the next download replaces the model instead of counting it as in place. A download
// that succeeds clears the mark. Process-wide; any thread.
void mark_model_unloadable(std::string reason);
void clear_model_unloadable();
std::optional<std::string> model_unloadable();

} // namespace quill::models
