// transcription/vad_chunker/speech_segmentation.cpp: one detector pass and fixed-size chunks.
#include "transcription/vad_chunker/speech_segmentation.h"

#include <algorithm>

#include "logging/log.h"
#include "transcription/vad_chunker/chunk_sizes.h"
#include "transcription/vad_chunker/program_vad.h"

namespace quill::transcription {

// Finds the speech in 16 kHz samples and cuts sample runs into pieces of limited length.
// segment_speech returns regions that own their samples, while split_into_chunks returns views, so
// the samples given to it must outlive the chunks.
Result<std::vector<std::vector<float>>> segment_speech(std::span<float const> samples, TuningConfig const& tuning)
{
    std::vector<std::vector<float>> regions;
    {
        // The detector is gone before any decoding starts.
        auto detector = QUILL_TRY(create_program_vad(16000, tuning, segmentation_buffer_secs(samples.size(), tuning)));
        QUILL_TRY(speech::vad_accept_waveform(detector.get(), samples));
        // Flushing before the drain lets speech that runs up to the end of the input come out as a
        // segment.
        QUILL_TRY(speech::vad_flush(detector.get()));
        for (auto& segment : QUILL_TRY(speech::vad_drain(detector.get())))
            regions.push_back(std::move(segment.samples));
    }
    if (regions.empty()) {
        log::info(log::VAD_CHUNKER, "VAD produced no segments; using full audio as fallback chunk");
        regions.emplace_back(samples.begin(), samples.end());
    }
    return regions;
}

std::vector<std::span<float const>> split_into_chunks(std::span<float const> samples, TuningConfig const& tuning)
{
    auto const size = chunk_samples(16000, tuning.max_chunk_secs);
    std::vector<std::span<float const>> chunks;
    for (std::size_t start = 0; start < samples.size();) {
        // The last chunk takes what remains: 250,000 samples at a size of 240,000 give 240,000 and
        // 10,000.
        auto const length = static_cast<std::size_t>(std::min<std::uint64_t>(size, samples.size() - start));
        chunks.push_back(samples.subspan(start, length));
        start += length;
    }
    return chunks;
}

float segmentation_buffer_secs(std::size_t sample_count, TuningConfig const& tuning)
{
    // The input is drained only after all of it is accepted, so the buffer covers its full length:
    // 10 s of samples give 10, and 3 s give the default 5.
    float const duration = static_cast<float>(sample_count) / 16000.0F;
    float buffer = std::max(duration, 1.0F);
    if (tuning.vad_buffer_secs > buffer)   // false for NaN: it counts as smaller
        buffer = tuning.vad_buffer_secs;
    return buffer;
}

} // namespace quill::transcription
