// transcription/vad_chunker/speech_segmentation.h: the speech regions of a whole buffer, and
// fixed-size chunks for decoding.
#pragma once

#include <span>
#include <vector>

#include "common/result.h"
#include "transcription/tuning.h"

namespace quill::transcription {

// One detector pass over 16 kHz samples: the speech regions in order, or one region holding every
// sample when the detector finds none (logged). The detector lives for this call only.
Result<std::vector<std::vector<float>>> segment_speech(std::span<float const> samples, TuningConfig const& tuning);

// The samples cut into consecutive views of chunk_samples(16000, max_chunk_secs) samples; the last
// holds the rest. The views point into samples: nothing is copied, so the buffer must outlive them.
std::vector<std::span<float const>> split_into_chunks(std::span<float const> samples, TuningConfig const& tuning);

// The detector buffer for a whole buffer of sample_count samples: the largest of vad_buffer_secs
// (NaN counts as smaller), the buffer's duration and 1 s.
float segmentation_buffer_secs(std::size_t sample_count, TuningConfig const& tuning);

} // namespace quill::transcription
