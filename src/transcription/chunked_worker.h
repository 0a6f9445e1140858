// transcription/chunked_worker.h: the live transcription of a recording while it runs.
//
// The recording start calls start_chunked_worker; the capture callback sends each block with
// ChunkSender::send_block (never waits for the worker: the queue is unbounded); the stop path sends Finish and waits on
// the handle's transcript. The worker resamples blocks to 16 kHz, feeds the voice-activity
// detector, decodes every finished speech segment under the recognizer lock and emits
// "transcription-partial" for each new piece.
//
// Worker states:
//   starting  -> running   the detector was created (inside the worker, after start returned)
//   starting  -> ended     the detector could not be created: no transcript, later sends fail
//   running   -> ended     Finish handled (final flush), or every sender dropped (no final flush)
// The transcript is ready as the worker ends; after Finish it is ready just before, while the
// detector is still being torn down (the runtime's shutdown waits for that), so a stop does not wait
// for the teardown.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/app.h"
#include "transcription/block_queue.h"

namespace quill::rt {
class Runtime;
}

namespace quill::transcription {

// The sending end of a worker's queue. Copies share the queue; when the last copy goes, the queue
// closes and the worker ends without a final flush. Any thread.
class ChunkSender {
public:
    ChunkSender() = default;
    // The sending end of queue, which closes when the last copy of this sender goes.
    explicit ChunkSender(std::shared_ptr<BlockQueue> queue);
    // One captured block of count mono samples at the device's rate, written by fill straight into
    // the queue (never waits long: only for the worker's swap of buffers). False when the worker has
    // ended (or never had a detector): the block is dropped and fill is not called.
    bool send_block(std::size_t count, std::uint32_t sample_rate, BlockFill fill) const;
    // The same for samples held elsewhere.
    bool send_samples(std::span<float const> samples, std::uint32_t sample_rate) const;
    // Flush what is left and end.
    bool send_finish() const;

private:
    struct Closer;
    std::shared_ptr<Closer> m_closer;
};

// What the worker ends with.
struct LiveTranscript {
    // The running transcript; none when it is blank or the detector could not be created.
    std::optional<std::string> text;
    // True when a live decode failed, so words of the recording are missing from text.
    bool incomplete { false };

    // True when the recording stop should transcribe the whole WAV file instead of using text.
    bool needs_file_transcription() const { return !text || incomplete; }
};

// The worker states of the table above.
enum class WorkerState { Starting, Running, Ended };

// Every move of the worker is checked with this where invariants are (common/invariant.h): a move
// outside the table aborts with both states. Elsewhere it does nothing.
void check_worker_transition(WorkerState from, WorkerState to);

// Kept in the active recording: the queue's sending end and the worker's result.
struct ChunkedWorkerHandle {
    ChunkSender sender;
    std::future<LiveTranscript> transcript;
};

// Payload of "transcription-partial": {"text", "is_final" (always true), "aggregate"}.
struct PartialTranscript {
    std::string text;        // the new piece, trimmed
    bool is_final { true };
    std::string aggregate;   // the whole transcript so far, this piece included

    Json to_json() const;
};

// Reads the tuning (and logs it), gets the shared recognizer (its failure comes back unchanged,
// e.g. "MODELS_NEED_DOWNLOAD", and nothing starts), and spawns the worker on runtime: the runtime
// of the caller (the shell's for the record button, the hotkey listener's for the hotkey). Events
// go to app when it is given. Blocking while the recognizer is created; any thread.
Result<ChunkedWorkerHandle> start_chunked_worker(std::uint32_t device_sample_rate, std::optional<shell::App> app,
    rt::Runtime& runtime);

} // namespace quill::transcription
