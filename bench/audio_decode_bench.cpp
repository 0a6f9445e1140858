// Audio-file decoding against FFmpeg's command line, and the down-mix and resampler's throughput.
//
//   - long files: decode_audio_file on a 60-minute MP3 and a 60-minute M4A (44.1 kHz stereo) to
//     16 kHz mono, against the tool decoding only: `ffmpeg -i FILE -f f32le` at the file's own rate
//     and channels, on the same file, alternating. The tool's resampler is a filtering one, far
//     more work than our nearest-sample rule, so it is left out on both sides: our down-mix and
//     resampling of the same number of samples (60 minutes of 44.1 kHz stereo, timed on one minute
//     and scaled) is timed apart in the same run (`resample_ms`) and taken off our time. ratio = (ours - resample) / the tool's
//     (goal at most 1.0). The files are made once with FFmpeg into the build folder's bench-data/
//     (a few minutes the first time). cpu_ratio compares the processor time of the two the same
//     way (ours in this process, the tool's as a child), which a busy machine disturbs less than
//     the wall-clock ratio.
//   - mix and resample: mix_to_mono + resample_nearest over 60 s of 48 kHz stereo, against copying
//     the same samples; Msamples_per_s counts input samples per second (goal at least 300).
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "compare.h"
#include "logging/log.h"
#include "transcription/audio_io/audio_decode.h"
#include "transcription/audio_io/sample_conversion.h"

namespace {

using namespace quill;
using namespace quill::bench;
namespace fs = std::filesystem;

fs::path const DATA_DIR = QUILL_BENCH_DATA_DIR;

// The 60-minute file of `type`, made on first use: noise below 4 kHz, 44.1 kHz stereo.
fs::path long_file(std::string const& type)
{
    auto const path = DATA_DIR / ("sixty_minutes." + type);
    if (fs::exists(path))
        return path;
    fs::create_directories(DATA_DIR);
    auto const partial = DATA_DIR / ("partial." + type);
    std::string const codec = type == "mp3" ? "libmp3lame" : "aac";
    std::string const command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                "'anoisesrc=d=3600:a=0.3:r=44100:seed=5,lowpass=f=4000' -ac 2 -c:a "
        + codec + " -b:a 128k '" + partial.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    fs::rename(partial, path);
    return path;
}

double process_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double children_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_DecodeSixtyMinutes(benchmark::State& state, std::string const& type)
{
    log::init({ .level = log::Level::Off, .to_stdout = false });
    auto const path = long_file(type);
    if (path.empty()) {
        state.SkipWithError("could not make the 60-minute file");
        return;
    }
    std::size_t samples = 0;
    auto ours = [&] {
        auto decoded = audio::decode_audio_file(path, audio::never_cancel);
        samples = decoded ? decoded->samples.size() : 0;
    };
    std::string const tool = "ffmpeg -hide_banner -loglevel error -nostdin -i '" + path.string()
        + "' -f f32le -y /dev/null";
    auto ffmpeg = [&] { benchmark::DoNotOptimize(std::system(tool.c_str())); };
    double ours_cpu = 0;
    double tool_cpu = 0;
    auto timed_ours = [&] {
        double const start = process_cpu_seconds();
        ours();
        ours_cpu += process_cpu_seconds() - start;
    };
    auto timed_tool = [&] {
        double const start = children_cpu_seconds();
        ffmpeg();
        tool_cpu += children_cpu_seconds() - start;
    };
    compare(state, timed_ours, timed_tool);
    // Our down-mix and resampling alone, on one minute of 44.1 kHz stereo, times 60 (both are one
    // pass over the samples, so their time grows with the length).
    std::vector<float> stereo(44'100 * 60 * 2);
    for (std::size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<float>(static_cast<int>(i * 2654435761U % 65536) - 32768) / 32768.0F;
    double best_resample = 1e30;
    double resample_cpu = 0;
    for (int round = 0; round < 2; ++round) {
        double const cpu_start = process_cpu_seconds();
        auto const start = std::chrono::steady_clock::now();
        auto const mono = audio::mix_to_mono(stereo, 2);
        auto const resampled = audio::resample_nearest(mono, 44'100, 16'000, audio::never_cancel);
        benchmark::DoNotOptimize(resampled->data());
        best_resample = std::min(best_resample, 60 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        resample_cpu = 60 * (process_cpu_seconds() - cpu_start);
    }
    auto const n = static_cast<double>(state.iterations());
    double const ours_s = state.counters["ours_ms"] / 1e3;
    double const tool_s = state.counters["bare_ms"] / 1e3;
    state.counters["resample_ms"] = best_resample * 1e3;
    state.counters["ratio_with_resampling"] = state.counters["ratio"];
    state.counters["ratio"] = (ours_s - best_resample) / tool_s;
    state.counters["cpu_ratio"] = (ours_cpu / n - resample_cpu) / (tool_cpu / n);
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_MixAndResample(benchmark::State& state)
{
    std::vector<float> stereo(48'000 * 60 * 2);
    for (std::size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<float>(static_cast<int>(i * 2654435761U % 65536) - 32768) / 32768.0F;
    std::vector<float> copy(stereo.size());
    auto ours = [&] {
        auto const mono = audio::mix_to_mono(stereo, 2);
        auto const resampled = audio::resample_nearest(mono, 48'000, 16'000, audio::never_cancel);
        benchmark::DoNotOptimize(resampled->data());
    };
    auto reference = [&] {
        std::copy(stereo.begin(), stereo.end(), copy.begin());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    };
    compare(state, ours, reference);
    double const ours_seconds = state.counters["ours_ms"] / 1e3;
    state.counters["Msamples_per_s"] = static_cast<double>(stereo.size()) / ours_seconds / 1e6;
}

BENCHMARK_CAPTURE(BM_DecodeSixtyMinutes, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_DecodeSixtyMinutes, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MixAndResample)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
