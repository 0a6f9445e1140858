// dictation/recording_start.cpp: the steps of a start and what undoes each.
#include "dictation/recording_start.h"

#include <future>

#include "dictation/capture_callbacks.h"
#include "dictation/import_job.h"
#include "dictation/mic_check.h"
#include "dictation/recording_file.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_state.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace quill::dictation {

namespace {

// On a failed start, waits for the live worker to end after its queue has closed (it ends on its
// own then), so a failed start leaves no task running. Holds the worker's result until the start
// has succeeded.
class WorkerEndWait {
public:
    ~WorkerEndWait()
    {
        if (transcript.valid())
            transcript.wait();
    }
    std::future<transcription::LiveTranscript> transcript;
};

} // namespace

Result<std::string> start_recording(shell::App const& app)
{
    if (!is_recording_slot_idle())
        return fail("Already recording");
    if (is_import_running())
        return fail(IMPORT_RUNNING_TEXT);
    return begin_recording(app, app.runtime());
}

Result<std::string> begin_recording(shell::App const& app, rt::Runtime& runtime)
{
    stop_mic_check(MicCheckEnd::Recording);

    // The slot is reserved before the import slot is read, and an import fills its slot before it
    // reads this one, so a recording and an import can never both start.
    auto reservation = QUILL_TRY(reserve_recording_slot());
    // A check whose start was under way during the first stop has stored its stream by now, or will
    // see the reserved slot and refuse it (start_mic_check): stop it.
    stop_mic_check(MicCheckEnd::Recording);
    if (is_import_running())
        return fail(IMPORT_RUNNING_TEXT);

    auto folder = private_recording_folder(app.folders());
    auto const name = recording_file_name(std::chrono::system_clock::now());
    TempRecording temp(folder ? *folder / name : std::filesystem::path(name));

    auto* host = app.facilities().audio.get();
    auto choice = QUILL_TRY(pick_input_device(host));
    log::info(log::COMMANDS, "Recording starting");

    if (!folder)
        return fail("Failed to create file: " + folder.error());
    auto fd = temp.create();
    if (!fd)
        return fail("Failed to create file: " + fd.error());
    auto wav = WavWriter::create(*fd, choice.config.channels, choice.config.sample_rate);
    if (!wav)
        return fail("Failed to create WAV writer: " + wav.error());
    auto writer = std::make_shared<RecordingWriter>(std::move(*wav));

    WorkerEndWait worker_end;   // Declared before the worker's handle: it waits after the handle is gone.
    auto worker = transcription::start_chunked_worker(choice.config.sample_rate, app, runtime);
    if (!worker)
        return fail("Failed to start chunked transcription worker: " + worker.error());
    worker_end.transcript = std::move(worker->transcript);

    if (!platform::is_stream_format(choice.config.format))
        return fail("Unsupported sample format");
    CaptureContext context { writer, choice.config.sample_rate, choice.config.channels };
    auto stream = host->build_input_stream(
        choice.device, { choice.config.channels, choice.config.sample_rate }, choice.config.format,
        [context = std::move(context)](platform::SampleBlock const& block) { record_callback(context, block); },
        stream_error_callback);
    if (!stream)
        return fail("Failed to build input stream: " + stream.error());
    if (auto played = (*stream)->play(); !played)
        return fail("Failed to play stream: " + played.error());   // The stream goes first.

    worker->transcript = std::move(worker_end.transcript);
    RecordingState state { std::move(*worker), std::move(writer), {}, std::move(*stream) };
    state.path = take_pending_recording_path(std::move(temp));
    if (auto stored = store_recording_state(std::move(reservation), state); !stored) {
        // Another start holds the slot now (a stop took this start's reservation and a new start
        // reserved it). This recording goes, outside the slot's lock, and so does its file.
        auto path = state.path;
        worker_end.transcript = std::move(state.worker.transcript);
        { RecordingState dropped = std::move(state); }
        remove_temp_recording(path);
        return tl::unexpected(stored.error());
    }
    return std::string(RECORDING_STARTED);
}

} // namespace quill::dictation
