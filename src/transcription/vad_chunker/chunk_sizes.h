// transcription/vad_chunker/chunk_sizes.h: sample counts derived from the tuning's seconds.
#pragma once

#include <cstdint>

namespace quill::transcription {

// rate × seconds in 32-bit float, rounded (halves away from zero), at least 1 (NaN gives 1),
// saturated to 64 bits: 240,000 for 15 s at 16 kHz.
std::uint64_t chunk_samples(std::uint32_t rate, float seconds);

// rate × seconds the same way but without the floor of 1 (negative and NaN give 0): the length of
// the tail the live worker tests for silence, 800 for 0.05 s at 16 kHz.
std::uint64_t tail_samples(std::uint32_t rate, float seconds);

} // namespace quill::transcription
