// transcription/vad_chunker/chunk_sizes.cpp: seconds to sample counts, in 32-bit float.
#include "transcription/vad_chunker/chunk_sizes.h"

#include <algorithm>

#include "transcription/audio_io/sample_conversion.h"

namespace quill::transcription {

// Both functions round the same 32-bit product; only this one lifts 0 to 1, so a loop that
// advances by its result, such as split_into_chunks, cannot stand still.
std::uint64_t chunk_samples(std::uint32_t rate, float seconds)
{
    return std::max<std::uint64_t>(1, audio::saturating_round_u64(static_cast<float>(rate) * seconds));
}

std::uint64_t tail_samples(std::uint32_t rate, float seconds)
{
    return audio::saturating_round_u64(static_cast<float>(rate) * seconds);
}

} // namespace quill::transcription
