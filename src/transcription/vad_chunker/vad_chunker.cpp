// transcription/vad_chunker/vad_chunker.cpp: the streaming voice-activity chunker.
//
// pending holds the 16 kHz audio since the detector last gave segments: when a flush finds no
// segment, pending is decoded as one, so audio the detector never called speech is not lost.
// Every flush empties it, so it never holds much more than max_chunk_samples.
#include "transcription/vad_chunker/vad_chunker.h"

#include <algorithm>
#include <cmath>

#include "transcription/audio_io/decoded_audio.h"
#include "transcription/audio_io/sample_conversion.h"
#include "transcription/vad_chunker/chunk_sizes.h"
#include "transcription/vad_chunker/program_vad.h"

namespace quill::transcription {

namespace {

constexpr float SILENCE_LEVEL = 0.01F;

// True when the last tail samples of block all stay below SILENCE_LEVEL (NaN samples ignored).
// A block shorter than tail, or a tail of 0, is never silent.
bool has_silent_tail(std::span<float const> block, std::uint64_t tail)
{
    if (tail == 0 || tail > block.size())
        return false;
    float loudest = 0.0F;
    for (float const sample : block.last(static_cast<std::size_t>(tail))) {
        float const magnitude = std::fabs(sample);
        if (magnitude > loudest)   // false for NaN
            loudest = magnitude;
    }
    return loudest < SILENCE_LEVEL;
}

} // namespace

Result<VadChunker> VadChunker::create(std::uint32_t sample_rate, TuningConfig const& tuning)
{
    auto detector = QUILL_TRY(create_program_vad(sample_rate, tuning, tuning.vad_buffer_secs));
    return VadChunker(std::move(detector), sample_rate, tuning);
}

VadChunker::VadChunker(speech::VadHandle detector, std::uint32_t sample_rate, TuningConfig const& tuning)
    : m_detector(std::move(detector))
    , m_max_chunk_samples(chunk_samples(sample_rate, tuning.max_chunk_secs))
    , m_tuning(tuning)
    , m_sample_rate(sample_rate)
{
}

Result<std::vector<std::vector<float>>> VadChunker::push(std::span<float const> block, std::uint32_t block_rate,
    FinalFlush final)
{
    auto const samples = QUILL_TRY(audio::resample_nearest(block, block_rate, m_sample_rate, audio::never_cancel));
    std::uint64_t const n = samples.size();
    m_samples_since_flush += n;
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());

    bool const due = final == FinalFlush::Yes || m_samples_since_flush >= m_max_chunk_samples;
    bool flush = due;
    if (!due && n > 0)
        flush = has_silent_tail(samples, tail_samples(m_sample_rate, m_tuning.min_silence_secs));
    if (n > 0)
        QUILL_TRY(speech::vad_accept_waveform(m_detector.get(), samples));
    if (flush) {
        QUILL_TRY(speech::vad_flush(m_detector.get()));
        m_samples_since_flush = 0;
    }

    auto drained = QUILL_TRY(speech::vad_drain(m_detector.get()));
    std::vector<std::vector<float>> segments;
    segments.reserve(drained.size());
    for (auto& segment : drained)
        segments.push_back(std::move(segment.samples));

    if (flush && segments.empty()) {
        if (!m_pending.empty())
            segments.push_back(std::exchange(m_pending, {}));
    } else if (!segments.empty()) {
        m_pending.clear();
    }
    return segments;
}

} // namespace quill::transcription
