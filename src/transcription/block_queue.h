// transcription/block_queue.h: the live worker's queue of captured blocks.
//
// The capture thread writes each block straight into the queue's sample buffer; the worker takes
// every block queued since its last take in one swap of buffers. The two buffers go back and forth
// and keep their capacity, so once they have grown to the longest backlog a block costs neither an
// allocation nor a copy of its own. Blocks keep their boundaries and rates (the chunker judges a
// silent tail per block). One worker takes; any number of threads send.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <span>
#include <vector>

#include "common/function_ref.h"
#include "common/thread_annotations.h"

namespace quill::transcription {

// Writes a block's samples into the span it is given (exactly the count that was asked for).
using BlockFill = FunctionRef<void(std::span<float>)>;

// The blocks of one take, in order, and whether Finish followed them.
class BlockBatch {
public:
    struct Block {
        std::span<float const> samples;
        std::uint32_t sample_rate;
    };

    std::size_t size() const { return m_marks.size(); }
    Block operator[](std::size_t i) const;
    bool finish() const { return m_finish; }

private:
    friend class BlockQueue;
    struct Mark {
        std::size_t end;   // one past the block's last sample in m_samples
        std::uint32_t sample_rate;
    };
    std::vector<float> m_samples;
    std::vector<Mark> m_marks;
    bool m_finish { false };
};

class BlockQueue {
public:
    // Queues a block of count samples at sample_rate; fill writes them, under the queue's lock.
    // False (fill is not called) once the queue is closed or Finish was sent.
    bool send(std::size_t count, std::uint32_t sample_rate, BlockFill fill);
    // The same for samples held elsewhere (copied).
    bool send(std::span<float const> samples, std::uint32_t sample_rate);
    // The last message: later sends fail. False when the queue is closed or Finish was sent.
    bool send_finish();
    // Later sends fail; what is queued can still be taken.
    void close();
    // Whether close was called (sends fail from then on).
    bool is_closed() const;

    // Waits for a block, Finish or the close, and moves everything queued into batch (whose earlier
    // contents go). False once the queue is closed and nothing is left.
    bool take(BlockBatch& batch);
    // The same without waiting: false when nothing is queued.
    bool try_take(BlockBatch& batch);

private:
    bool has_news() const QUILL_REQUIRES(m_mutex);
    bool take_locked(BlockBatch& batch) QUILL_REQUIRES(m_mutex);

    mutable Mutex m_mutex;
    std::condition_variable m_ready;
    BlockBatch m_queued QUILL_GUARDED_BY(m_mutex);
    bool m_closed QUILL_GUARDED_BY(m_mutex) { false };
    bool m_finished QUILL_GUARDED_BY(m_mutex) { false };   // Finish was sent
};

} // namespace quill::transcription
