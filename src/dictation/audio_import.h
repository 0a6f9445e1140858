// dictation/audio_import.h: transcribing an audio file the user picked.
//
// The import checks the file, decodes it to 16 kHz mono on the blocking pool, transcribes it there
// in fixed chunks (asking its cancel flag before each), optionally copies the text, stores it in
// the history unless it is private, and reports plain-text "transcription-progress" events. One
// import at a time; imports and recordings exclude each other, and an import stops a microphone
// check.
#pragma once

#include <string>

#include "common/result.h"
#include "dictation/import_validation.h"
#include "history/history_store.h"
#include "shell/app.h"

namespace quill::dictation {

// A task on the application's runtime; the long steps run on its blocking pool.
Result<TranscriptionResult> transcribe_imported_audio(shell::App const& app, history::HistoryStore& store, std::string const& path,
    ImportTranscriptionOptions const& options);

// Raises the running import's cancel flag and says "Cancelling imported audio..."; false, and no
// event, when no import runs. Never waits for the import.
bool cancel_imported_audio_transcription(shell::App const& app);

} // namespace quill::dictation
