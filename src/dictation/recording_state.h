// dictation/recording_state.h: what a running recording is made of, owned by the recording slot.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/thread_annotations.h"
#include "dictation/wav_writer.h"
#include "platform/audio_capture.h"
#include "transcription/chunked_worker.h"

namespace quill::dictation {

// The WAV writer of the running recording, shared by the capture callback and the stop path. The
// writer's lock is never taken while the slot's lock is held.
struct RecordingWriter {
    explicit RecordingWriter(WavWriter writer)
        : wav(std::move(writer))
    {
    }
    Mutex mutex;
    std::optional<WavWriter> wav QUILL_GUARDED_BY(mutex);   // Taken out by the stop to finish the file.
};

// One running recording. Members go in reverse order, so the stream is stopped first.
struct RecordingState {
    transcription::ChunkedWorkerHandle worker;
    std::shared_ptr<RecordingWriter> writer;
    std::filesystem::path path;
    std::unique_ptr<platform::InputStream> stream;
};

} // namespace quill::dictation
