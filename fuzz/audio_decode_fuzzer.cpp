// fuzz/audio_decode_fuzzer.cpp: decode_audio_file over arbitrary bytes.
//
// The first byte picks the file type (wav, mp3, m4a, aac) with its two low bits and, with the
// next one, a duration limit of one second (whose result must then stay within it); the rest is
// the file. The cancellation test stops any one input after 64 questions, which bounds the work of
// a header that announces hours of audio while still running every cancellation point.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "transcription/audio_io/audio_decode.h"

namespace {

std::filesystem::path const& work_folder()
{
    static std::filesystem::path const folder = [] {
        std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "quill-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static char const* const types[] = { "wav", "mp3", "m4a", "aac" };
    auto const path = work_folder() / (std::string("input.") + types[data[0] % 4]);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    bool const limited = (data[0] & 4) != 0;
    quill::audio::DurationLimit limit;
    if (limited)
        limit.max_duration_ms = 1'000;
    int questions = 0;
    auto const decoded = quill::audio::decode_audio_file(path, [&] { return ++questions > 64; }, limit);
    if (decoded && decoded->duration_ms != decoded->samples.size() / 16)
        std::abort();
    if (decoded && limited && decoded->duration_ms > 1'000)
        std::abort();
    return 0;
}
