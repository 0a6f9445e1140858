// dictation/capture_conversion.h: captured samples to floats and to 16-bit WAV values.
//
// For each of the five stream formats: the normalised float copy that the live worker and the level
// meter get, and the 16-bit value the recording file gets. The integer scale is 32767 both ways, so a
// full negative swing of a float or 8-bit source lands on -32767; 16-bit input goes to the file
// unchanged. Float-to-integer steps truncate toward zero and saturate, and NaN gives 0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace quill::dictation {

namespace detail {

template <typename F>
std::int16_t truncate_to_i16(F scaled)
{
    if (std::isnan(scaled))
        return 0;
    return static_cast<std::int16_t>(std::clamp(scaled, F(-32768), F(32767)));
}

} // namespace detail

inline float normalised_sample(std::int8_t x) { return std::clamp(static_cast<float>(x) / 127.0F, -1.0F, 1.0F); }
inline float normalised_sample(std::int16_t x) { return std::clamp(static_cast<float>(x) / 32767.0F, -1.0F, 1.0F); }
inline float normalised_sample(std::int32_t x)
{
    return static_cast<float>(std::clamp(static_cast<double>(x) / 2147483647.0, -1.0, 1.0));
}
inline float normalised_sample(float x) { return x; }
inline float normalised_sample(double x) { return static_cast<float>(x); }

inline std::int16_t file_sample(std::int8_t x) { return detail::truncate_to_i16(normalised_sample(x) * 32767.0F); }
inline std::int16_t file_sample(std::int16_t x) { return x; }
inline std::int16_t file_sample(std::int32_t x) { return detail::truncate_to_i16(std::clamp(normalised_sample(x), -1.0F, 1.0F) * 32767.0F); }
inline std::int16_t file_sample(float x)
{
    if (std::isnan(x))
        return 0;
    return detail::truncate_to_i16(std::clamp(x, -1.0F, 1.0F) * 32767.0F);
}
inline std::int16_t file_sample(double x)
{
    if (std::isnan(x))
        return 0;
    return detail::truncate_to_i16(std::clamp(x, -1.0, 1.0) * 32767.0);
}

// The normalised float copy of a block.
template <typename T>
std::vector<float> normalised_block(std::span<T const> block)
{
    std::vector<float> floats(block.size());
    std::transform(block.begin(), block.end(), floats.begin(), [](T x) { return normalised_sample(x); });
    return floats;
}

} // namespace quill::dictation
