// dictation/import_job.h: IMPORT_JOB, the running audio-file import's cancel flag.
//
// Empty while no import runs. begin_import fills it, cancel_import_job raises the flag it holds, and
// the import's ImportJobGuard empties it on every way out. Recordings, the microphone check and the
// hotkey only ask whether it is set.
#pragma once

#include <atomic>
#include <memory>

#include "common/result.h"

namespace quill::dictation {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Empties IMPORT_JOB when it goes (clear_import_job).
class ImportJobGuard {
public:
    explicit ImportJobGuard(CancelFlag flag)
        : m_flag(std::move(flag))
    {
    }
    ~ImportJobGuard();
    ImportJobGuard(ImportJobGuard const&) = delete;
    ImportJobGuard& operator=(ImportJobGuard const&) = delete;

    CancelFlag const& flag() const { return m_flag; }

private:
    CancelFlag m_flag;
};

// Stores a new flag (false) and gives its guard; "Another imported transcription is already running"
// when one is stored.
Result<std::unique_ptr<ImportJobGuard>> begin_import();

// Empties the slot (nothing happens when it is empty already).
void clear_import_job();

// Raises the stored flag; false when no import runs.
bool cancel_import_job();

bool is_import_running();

// Why a dictation cannot start while an import runs.
inline constexpr char const* IMPORT_RUNNING_TEXT = "Imported audio transcription is already running";

} // namespace quill::dictation
