// transcription/block_queue.cpp: the live worker's queue of captured blocks.
#include "transcription/block_queue.h"

#include <algorithm>
#include <utility>

namespace quill::transcription {

// Keeps queued blocks end to end in one sample vector, with a mark for the end and rate of each.
// Senders append under the mutex and wake the worker, whose take swaps both vectors with those of
// its batch. The finish flag leaves with the batch that takes it, while m_finished and m_closed
// stay set and turn later sends away.
BlockBatch::Block BlockBatch::operator[](std::size_t i) const
{
    // With ends at 480 and 960, block 1 starts at 480 and has 480 samples. The span points into
    // this batch, so it holds only until the batch is used for another take.
    std::size_t const begin = i == 0 ? 0 : m_marks[i - 1].end;
    return { std::span<float const>(m_samples).subspan(begin, m_marks[i].end - begin), m_marks[i].sample_rate };
}

bool BlockQueue::send(std::size_t count, std::uint32_t sample_rate, BlockFill fill)
{
    {
        MutexLock lock(m_mutex);
        if (m_closed || m_finished)
            return false;
        auto& samples = m_queued.m_samples;
        std::size_t const begin = samples.size();
        samples.resize(begin + count);
        try {
            fill(std::span<float>(samples).subspan(begin, count));
        } catch (...) {
            // Without the rollback, the samples of a failed fill would have no mark and become the
            // start of the next block.
            samples.resize(begin);
            throw;
        }
        m_queued.m_marks.push_back({ samples.size(), sample_rate });
    }
    m_ready.notify_one();
    return true;
}

bool BlockQueue::send(std::span<float const> samples, std::uint32_t sample_rate)
{
    return send(samples.size(), sample_rate, [&](std::span<float> out) { std::copy(samples.begin(), samples.end(), out.begin()); });
}

bool BlockQueue::send_finish()
{
    {
        MutexLock lock(m_mutex);
        if (m_closed || m_finished)
            return false;
        m_finished = true;
        m_queued.m_finish = true;
    }
    m_ready.notify_one();
    return true;
}

void BlockQueue::close()
{
    {
        MutexLock lock(m_mutex);
        m_closed = true;
    }
    // The close must reach a waiting worker even if nothing is queued, or its take would never
    // return.
    m_ready.notify_all();
}

bool BlockQueue::is_closed() const
{
    MutexLock lock(m_mutex);
    return m_closed;
}

bool BlockQueue::take(BlockBatch& batch)
{
    MutexLock lock(m_mutex);
    // The loop covers wakeups without news and blocks that were queued before the wait began.
    while (!has_news())
        m_ready.wait(lock.native());
    return take_locked(batch);
}

bool BlockQueue::try_take(BlockBatch& batch)
{
    MutexLock lock(m_mutex);
    return take_locked(batch);
}

// Looks at marks rather than samples, so a block of zero samples counts as news too.
bool BlockQueue::has_news() const { return !m_queued.m_marks.empty() || m_queued.m_finish || m_closed; }

bool BlockQueue::take_locked(BlockBatch& batch)
{
    // m_closed plays no part here: blocks queued before the close are still handed out, and false
    // then means drained. On false the batch keeps its old contents.
    if (m_queued.m_marks.empty() && !m_queued.m_finish)
        return false;
    // The batch's old buffers, emptied, take the next blocks: their capacity stays.
    batch.m_samples.clear();
    batch.m_marks.clear();
    std::swap(batch.m_samples, m_queued.m_samples);
    std::swap(batch.m_marks, m_queued.m_marks);
    // Finish is taken once; the queue keeps refusing sends after it.
    batch.m_finish = std::exchange(m_queued.m_finish, false);
    return true;
}

} // namespace quill::transcription
