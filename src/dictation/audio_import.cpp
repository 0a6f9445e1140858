// dictation/audio_import.cpp: the import's steps, from the slot checks to the history entry.
#include "dictation/audio_import.h"

#include <exception>

#include "common/text.h"
#include "dictation/import_job.h"
#include "dictation/mic_check.h"
#include "dictation/recording_slot.h"
#include "history/history_commands.h"
#include "logging/log.h"
#include "shell/events.h"
#include "transcription/progress_events.h"
#include "shell/runtime.h"
#include "transcription/audio_io/audio_decode.h"
#include "transcription/file_transcription.h"

namespace quill::dictation {

namespace {

void progress(shell::App const& app, std::string const& text) { shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, text); }

template <typename T, typename F>
Result<T> run_blocking_step(rt::Runtime& runtime, char const* failure_prefix, F&& job)
{
    try {
        return runtime.run_blocking(std::forward<F>(job));
    } catch (std::exception const& error) {
        return fail(std::string(failure_prefix) + error.what());
    }
}

// The import's duration limit, refused while decoding with the import's own text: a WAV file by
// the data it holds before any sample is read, a compressed file by the audio it decodes to.
audio::DurationLimit import_duration_limit()
{
    return { MAX_IMPORT_DURATION_MS, [](std::uint64_t duration_ms) { return check_import_duration(duration_ms).error(); } };
}

// Steps 5 to 15: everything between the first progress event and the result. Every way out
// releases the decoded samples and the import slot before the caller reports.
Result<TranscriptionResult> run_import(shell::App const& app, std::string const& path, ImportTranscriptionOptions const& options,
    std::string const& source_name)
{
    if (!is_recording_slot_idle())
        return fail("Stop the active recording before importing a file");
    stop_mic_check(MicCheckEnd::Import);
    auto job = QUILL_TRY(begin_import());
    // The import slot is filled before the recording slot is read again, and a recording start
    // reserves its slot before it reads this one, so the two can never both start.
    if (!is_recording_slot_idle())
        return fail("Stop the active recording before importing a file");
    QUILL_TRY(validate_import_path(path));

    CancelFlag flag = job->flag();
    audio::CancelTest cancelled = [flag] { return flag->load(); };
    auto decoded = QUILL_TRY(run_blocking_step<audio::DecodedAudio>(app.runtime(), "Audio decode task failed: ",
        [&] { return audio::decode_audio_file(path, cancelled, import_duration_limit()); }));
    log::info(log::COMMANDS, "Attempting chunked Sherpa-ONNX transcription for imported audio ({} ms)", decoded.duration_ms);

    auto text = QUILL_TRY(run_blocking_step<std::string>(app.runtime(), "Chunked transcription task failed: ",
        [&] { return transcription::transcribe_in_chunks(decoded.samples, cancelled); }));
    // A blank transcript leaves what the user had copied alone.
    bool const copy = options.auto_copy && !trim_unicode(text).empty();
    if (copy) {
        log::info(log::COMMANDS, "Copying imported transcription to clipboard...");
        auto const& clipboard = app.facilities().clipboard;
        auto copied = clipboard ? clipboard->write_text(text) : Result<void>(fail("no clipboard is available"));
        if (!copied)
            return fail("Failed to copy imported transcription: " + copied.error());
    }
    return TranscriptionResult { std::move(text), copy, false, source_name, static_cast<std::int64_t>(decoded.duration_ms), std::nullopt };
}

} // namespace

Result<TranscriptionResult> transcribe_imported_audio(shell::App const& app, history::HistoryStore& store, std::string const& path,
    ImportTranscriptionOptions const& options)
{
    if (!is_recording_slot_idle())
        return fail("Stop recording before importing an audio file");
    auto const source_name = import_source_name(path);
    progress(app, "Preparing imported audio: " + source_name);

    auto result = run_import(app, path, options, source_name);
    if (!result) {
        progress(app, result.error().kind() == ErrorKind::Cancelled ? std::string(audio::IMPORT_CANCELLED) : "Error: " + result.error());
        return result;
    }
    progress(app, "Imported transcription complete!");
    if (options.history_mode == ImportHistoryMode::Save && !trim_unicode(result->text).empty()) {
        auto entry = store.insert_imported_entry(result->text, source_name, result->duration_ms);
        if (entry) {
            result->saved_to_history = true;
            shell::events::send(app, shell::events::HISTORY_UPDATED);
        } else {
            log::warn(log::MAIN, "Failed to save imported transcription to history: {}", entry.error());
            result->history_save_error = entry.error();
        }
    }
    return result;
}

bool cancel_imported_audio_transcription(shell::App const& app)
{
    if (!cancel_import_job())
        return false;
    progress(app, "Cancelling imported audio...");
    return true;
}

} // namespace quill::dictation
