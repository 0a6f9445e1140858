// transcription/vad_chunker/vad_chunker.h: the streaming voice-activity chunker of the live worker.
//
// Each push resamples one block to 16 kHz, feeds it to the detector, flushes the detector when a
// flush is due (final, forced after max_chunk_samples, or a silent tail in this block) and takes
// out the segments the detector finished. Decoding them is the worker's job, so this folder never
// touches the recognizer. Owned by one worker; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "speech_guard/speech_handles.h"
#include "transcription/tuning.h"

namespace quill::transcription {

enum class FinalFlush { No, Yes };

class VadChunker {
public:
    // Creates the detector (silero model from discovery, buffer vad_buffer_secs). Fails with the
    // model lookup's text or "VAD init failed: {}".
    static Result<VadChunker> create(std::uint32_t sample_rate, TuningConfig const& tuning);

    // One block at block_rate (any rate; an empty block is allowed). Gives the speech segments to
    // decode now, in order (maybe none), or the detector's message.
    Result<std::vector<std::vector<float>>> push(std::span<float const> block, std::uint32_t block_rate, FinalFlush final);

    std::uint64_t max_chunk_samples() const { return m_max_chunk_samples; }
    std::uint64_t samples_since_flush() const { return m_samples_since_flush; }
    std::size_t pending_samples() const { return m_pending.size(); }

private:
    VadChunker(speech::VadHandle detector, std::uint32_t sample_rate, TuningConfig const& tuning);

    std::vector<float> m_pending;   // 16 kHz audio since the detector last gave segments
    speech::VadHandle m_detector;
    std::uint64_t m_samples_since_flush { 0 };
    std::uint64_t m_max_chunk_samples { 1 };
    TuningConfig m_tuning;
    std::uint32_t m_sample_rate { 16000 };
};

} // namespace quill::transcription
