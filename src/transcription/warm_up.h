// transcription/warm_up.h: loading the model at start, before the user asks for it.
#pragma once

#include "common/result.h"
#include "shell/app.h"

namespace quill::transcription {

// Finds (or unpacks) the model files and creates the shared recognizer, reporting each stage as a
// "transcription-progress" event through app. Failures come back unchanged, "MODELS_NEED_DOWNLOAD"
// word for word; no event is sent for them here. Blocks its thread throughout (the blocking pool).
Result<void> warm_up_recognizer(shell::App const& app);

} // namespace quill::transcription
