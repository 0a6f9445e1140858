// dictation/mic_check.cpp: MIC_CHECK_SLOT and the two commands.
#include "dictation/mic_check.h"

#include <memory>
#include <optional>

#include "common/thread_annotations.h"
#include "dictation/capture_callbacks.h"
#include "dictation/import_job.h"
#include "dictation/recording_slot.h"
#include "logging/log.h"
#include "shell/events.h"

namespace quill::dictation {

namespace {

Mutex g_mic_mutex;
// Never destroyed, like the recording slot: no capture thread is joined from a static destructor
// at exit.
auto* const g_mic_stream QUILL_PT_GUARDED_BY(g_mic_mutex) = new std::unique_ptr<platform::InputStream>();
// The application the running check reports to; set with the stream.
auto* const g_mic_app QUILL_PT_GUARDED_BY(g_mic_mutex) = new std::optional<shell::App>();

char const* end_reason(MicCheckEnd why)
{
    switch (why) {
    case MicCheckEnd::Recording: return "recording";
    case MicCheckEnd::Import: return "import";
    case MicCheckEnd::Stopped: break;
    }
    return "stopped";
}

} // namespace

Result<void> start_mic_check(shell::App const& app)
{
    if (!is_recording_slot_idle())
        return fail("Stop recording before running Mic Check");
    if (is_import_running())
        return fail("Wait for imported audio transcription to finish before running Mic Check");
    if (is_mic_check_running())
        return {};

    auto* host = app.facilities().audio.get();
    auto choice = QUILL_TRY(pick_input_device(host));
    MicCheckContext context { app, std::make_shared<LastEmit>(), choice.config.channels };
    platform::StreamConfig const config { choice.config.channels, choice.config.sample_rate };
    if (!platform::is_stream_format(choice.config.format))
        return fail("Unsupported sample format");
    auto stream = host->build_input_stream(
        choice.device, config, choice.config.format,
        [context = std::move(context)](platform::SampleBlock const& block) { mic_check_callback(context, block); },
        mic_check_error_callback);
    if (!stream)
        return fail("Failed to build mic check stream: " + stream.error());
    if (auto played = (*stream)->play(); !played)
        return fail("Failed to start mic check: " + played.error());   // The stream goes here, no lock held.

    {
        MutexLock lock(g_mic_mutex);
        // A recording that began while this stream was being opened reserves its slot before it
        // stops the check (begin_recording), so reading the slot under this lock leaves no moment
        // in which both streams are kept: refused here, or stopped there. A concurrent check that
        // got here first loses its stream under this lock (never taken by a capture thread).
        if (!is_recording_slot_idle())
            return fail("Stop recording before running Mic Check");
        *g_mic_stream = std::move(*stream);
        *g_mic_app = app;
    }
    log::info(log::COMMANDS, "Mic check started");
    return {};
}

void stop_mic_check(MicCheckEnd why)
{
    std::optional<shell::App> app;
    {
        MutexLock lock(g_mic_mutex);
        if (!*g_mic_stream)
            return;
        log::info(log::COMMANDS, "Mic check stopped");
        g_mic_stream->reset();   // No "mic-level" comes after this.
        app.swap(*g_mic_app);
    }
    if (app)
        shell::events::send(*app, shell::events::MIC_CHECK_STOPPED, Json { { "reason", end_reason(why) } });
}

bool is_mic_check_running()
{
    MutexLock lock(g_mic_mutex);
    return static_cast<bool>(*g_mic_stream);
}

} // namespace quill::dictation
