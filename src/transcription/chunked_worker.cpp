// transcription/chunked_worker.cpp: the live worker, its queue and its result.
//
// The worker is one task on the runtime that started the recording. It blocks on its queue between
// blocks; the runtime's pools grow, so that never starves other tasks. The chunker and the
// aggregate belong to the worker alone; the recognizer lock is held only for the decodes of one
// push, never while appending or emitting.
#include "transcription/chunked_worker.h"

#include "common/invariant.h"
#include "common/text.h"
#include "logging/log.h"
#include "shell/events.h"
#include "shell/runtime.h"
#include "transcription/audio_io/decoded_audio.h"
#include "transcription/recognizer.h"
#include "transcription/transcript_text.h"
#include "transcription/tuning.h"
#include "transcription/vad_chunker/vad_chunker.h"

namespace quill::transcription {

struct ChunkSender::Closer {
    explicit Closer(std::shared_ptr<BlockQueue> blocks)
        : queue(std::move(blocks))
    {
    }
    ~Closer() { queue->close(); }
    Closer(Closer const&) = delete;
    Closer& operator=(Closer const&) = delete;

    std::shared_ptr<BlockQueue> queue;
};

ChunkSender::ChunkSender(std::shared_ptr<BlockQueue> queue)
    : m_closer(std::make_shared<Closer>(std::move(queue)))
{
}

bool ChunkSender::send_block(std::size_t count, std::uint32_t sample_rate, BlockFill fill) const
{
    return m_closer && m_closer->queue->send(count, sample_rate, fill);
}

bool ChunkSender::send_samples(std::span<float const> samples, std::uint32_t sample_rate) const
{
    return m_closer && m_closer->queue->send(samples, sample_rate);
}

bool ChunkSender::send_finish() const { return m_closer && m_closer->queue->send_finish(); }

Json PartialTranscript::to_json() const
{
    Json payload = Json::object();
    payload["text"] = text;
    payload["is_final"] = is_final;
    payload["aggregate"] = aggregate;
    return payload;
}

#if QUILL_INVARIANTS_CHECKED
namespace {

char const* name_of(WorkerState state)
{
    switch (state) {
    case WorkerState::Running: return "running";
    case WorkerState::Ended: return "ended";
    case WorkerState::Starting: break;
    }
    return "starting";
}

} // namespace
#endif

void check_worker_transition([[maybe_unused]] WorkerState from, [[maybe_unused]] WorkerState to)
{
#if QUILL_INVARIANTS_CHECKED
    bool const allowed = (from == WorkerState::Starting && to != WorkerState::Starting)
        || (from == WorkerState::Running && to == WorkerState::Ended);
    if (!allowed) {
        std::fprintf(stderr, "live worker: may not move %s -> %s\n", name_of(from), name_of(to));
        QUILL_INVARIANT(false, "the live worker moves only along its table");
    }
#endif
}

namespace {

using Queue = BlockQueue;

struct Worker {
    std::shared_ptr<Queue> queue;
    SharedRecognizer recognizer;
    std::uint32_t device_sample_rate { 0 };
    std::optional<shell::App> app;
    TuningConfig tuning;
    std::string aggregate;
    bool incomplete { false };
    WorkerState state { WorkerState::Starting };

    void enter(WorkerState next)
    {
        check_worker_transition(state, next);
        state = next;
    }

    // The transcript is ready as the worker ends (Ended means delivered), and by then no send can
    // succeed.
    void end(std::promise<LiveTranscript>& done, LiveTranscript transcript)
    {
        QUILL_INVARIANT(queue->is_closed(), "an ended worker's queue refuses sends");
        done.set_value(std::move(transcript));
        enter(WorkerState::Ended);
    }

    // Decodes the segments of one push under the recognizer lock, then appends and emits each
    // text. A failed decode drops the texts of this push.
    Result<void> decode_segments(std::vector<std::vector<float>> const& segments)
    {
        std::vector<std::string> texts;
        {
            auto guard = QUILL_TRY(lock_recognizer(*recognizer));
            for (auto const& segment : segments) {
                auto const text = QUILL_TRY(guard->decode(segment));
                auto const trimmed = trim_unicode(text);
                if (!trimmed.empty())
                    texts.emplace_back(trimmed);
            }
        }
        for (auto const& text : texts) {
            append_with_space(aggregate, text);
            if (app)
                shell::events::send(*app, shell::events::TRANSCRIPTION_PARTIAL, PartialTranscript { text, true, aggregate }.to_json());
        }
        return {};
    }

    Result<void> push(VadChunker& chunker, std::span<float const> block, std::uint32_t rate, FinalFlush final)
    {
        auto const segments = QUILL_TRY(chunker.push(block, rate, final));
        if (segments.empty())
            return {};
        return decode_segments(segments);
    }

    // Reads the queue until Finish (true) or until it closes without one (false).
    bool read_queue(VadChunker& chunker)
    {
        BlockBatch batch;
        while (queue->take(batch)) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                auto const block = batch[i];
                if (auto pushed = push(chunker, block.samples, block.sample_rate, FinalFlush::No); !pushed) {
                    log::error(log::TRANSCRIPTION, "Chunked transcription error: {}", pushed.error());
                    incomplete = true;
                }
            }
            if (!batch.finish())
                continue;
            // Finish: flush what is left; the queue takes nothing more.
            queue->close();
            if (auto pushed = push(chunker, {}, device_sample_rate, FinalFlush::Yes); !pushed) {
                log::error(log::TRANSCRIPTION, "Chunked transcription finalisation error: {}", pushed.error());
                incomplete = true;
            }
            return true;
        }
        return false;
    }

    LiveTranscript transcript()
    {
        LiveTranscript result;
        if (!is_blank(aggregate))
            result.text = std::move(aggregate);
        result.incomplete = incomplete;
        return result;
    }

    // Runs the recording's chunker and delivers the transcript through done. After Finish, which a
    // stop waits for, the transcript goes out before the detector is torn down (its inference
    // runtime takes milliseconds to end its threads); after a queue closed without Finish (a failed
    // start) only once it is, so that whoever waits knows the worker has nothing left to do.
    void run(std::promise<LiveTranscript>& done)
    {
        auto created = VadChunker::create(audio::TARGET_SAMPLE_RATE, tuning);
        if (!created) {
            log::warn(log::TRANSCRIPTION, "Chunked VAD initialisation failed: {}", created.error());
            queue->close();
            end(done, {});
            return;
        }
        std::optional<VadChunker> chunker(std::move(*created));
        enter(WorkerState::Running);
        if (!read_queue(*chunker))
            chunker.reset();
        end(done, transcript());
    }
};

} // namespace

Result<ChunkedWorkerHandle> start_chunked_worker(std::uint32_t device_sample_rate, std::optional<shell::App> app,
    rt::Runtime& runtime)
{
    auto const tuning = TuningConfig::from_env();
    log_tuning_config(tuning);
    auto recognizer = QUILL_TRY(shared_recognizer());

    auto queue = std::make_shared<Queue>();
    auto worker = std::make_shared<Worker>(Worker { queue, std::move(recognizer), device_sample_rate, std::move(app),
        tuning, {}, false });
    auto done = std::make_shared<std::promise<LiveTranscript>>();
    ChunkedWorkerHandle handle { ChunkSender(queue), done->get_future() };
    runtime.spawn([worker = std::move(worker), done] {
        try {
            worker->run(*done);
        } catch (std::exception const& error) {
            // Out of memory and the like: the recording still stops and falls back to its file.
            log::error(log::TRANSCRIPTION, "Chunked transcription error: {}", error.what());
            worker->queue->close();
            if (worker->state == WorkerState::Ended)
                return;   // The transcript was delivered already; only the detector's teardown failed.
            worker->end(*done, LiveTranscript { std::nullopt, true });
        }
    });
    return handle;
}

} // namespace quill::transcription
