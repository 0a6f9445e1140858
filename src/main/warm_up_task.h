// main/warm_up_task.h: the start-up task that loads the speech model.
#pragma once

#include <functional>

#include "common/result.h"
#include "shell/app.h"

namespace quill {

// Runs the recognizer warm-up on the blocking pool and reports its outcome: "transcription-progress"
// events, and "models-need-download" (null payload) when the engine answers "MODELS_NEED_DOWNLOAD"
// (a failure of kind ModelsNeedDownload) or could not create the recognizer from model files that
// are there (kind ModelRefused; then the model is marked as one that did not load,
// models::mark_model_unloadable; a warm-up that succeeds clears the mark).
// Runs on a worker thread of app's runtime, where the setup hook spawns it without waiting for it.
void run_model_warm_up(shell::App app);

// The same with the warm-up job given; the program passes transcription::warm_up_recognizer.
using WarmUpJob = std::function<Result<void>(shell::App const&)>;
void run_model_warm_up(shell::App app, WarmUpJob warm_up);

} // namespace quill
