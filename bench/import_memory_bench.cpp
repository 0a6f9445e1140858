// Memory of a 60-minute import against the speech library's C API doing the same 15 s chunks.
//
// Each side runs in a fresh process of its own (this program started again), so neither inherits
// the other's heap: the recognizer is made first (the generated test model), then its resident
// memory is noted, the peak is reset (/proc/self/clear_refs), the 60-minute WAV file is imported
// and the samples freed, and the peak and the memory after are read.
//   - ours: what an import does with the audio, audio::decode_audio_file then transcribe_in_chunks;
//   - reference: the file's samples read into one buffer and each 15 s of it handed to the library
//     (stream, accept_waveform on a pointer into the buffer, decode, result), the buffer then freed.
// Figures: `peak_ratio`, our rise of the peak over the memory before the import divided by the
// reference's (goal at most 1.2); `after_over_before`, our anonymous memory after the import over
// that before it (goal at most 1.1), and the reference's beside it; the rises in MB; `load1`, the
// machine's 1-minute load when the run started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bare_speech.h"
#include "fixtures/speech_signals.h"
#include "fixtures/test_support.h"
#include "fixtures/wav_bytes.h"
#include "logging/log.h"
#include "speech_guard/sherpa_abi.h"
#include "speech_guard/speech_library.h"
#include "transcription/audio_io/audio_decode.h"
#include "transcription/file_transcription.h"
#include "transcription/models/model_places.h"
#include "transcription/recognizer.h"
#include "transcription/tuning.h"

extern char** environ;

namespace {

using namespace quill;
namespace fs = std::filesystem;

constexpr double MINUTES = 60;
constexpr std::size_t CHUNK = 15 * 16000;

// A field of /proc/self/status in kB.
long status_kb(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    auto const prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// The samples of our own float WAV file: everything after its "data" chunk header.
std::vector<float> read_wav_samples(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> header(4096);
    file.read(header.data(), static_cast<std::streamsize>(header.size()));
    auto const at = std::string_view(header.data(), header.size()).find("data");
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, header.data() + at + 4, 4);
    std::vector<float> samples(bytes / sizeof(float));
    file.seekg(static_cast<std::streamoff>(at + 8));
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes));
    return samples;
}

// One side's run, in this process; prints "before peak after anon_before anon_after" in kB.
int child(std::string const& side, fs::path const& wav, fs::path const& home)
{
    log::init({ .level = log::Level::Off, .to_stdout = false });
    auto const model = home / ".glimmer-drift" / "models" / models::MODEL_DIR_NAME;
    models::ScopedModelPlaces places(models::ModelPlaces {
        .folders = fixtures::folders_with_home(home),
        .executable_dir = [] { return Result<fs::path>(fail("not searched")); } });
    auto const* api = *speech::sherpa_api();
    sherpa::OfflineRecognizer const* bare = nullptr;
    if (side == "ours") {
        if (!transcription::shared_recognizer())
            return 1;
    } else {
        bare = bench::bare_create(*api, model, transcription::TuningConfig::from_env().num_threads);
    }
    long const before = status_kb("VmRSS");
    long const anon_before = status_kb("RssAnon");
    std::ofstream("/proc/self/clear_refs") << "5";   // The peak starts again from here.
    std::size_t text = 0;
    if (side == "ours") {
        auto audio = audio::decode_audio_file(wav, audio::never_cancel);
        if (!audio)
            return 1;
        auto transcript = transcription::transcribe_in_chunks(audio->samples, audio::never_cancel);
        if (!transcript)
            return 1;
        text = transcript->size();
    } else {
        auto samples = read_wav_samples(wav);
        for (std::size_t start = 0; start < samples.size(); start += CHUNK) {
            auto const* stream = api->create_offline_stream(bare);
            api->accept_waveform_offline(stream, 16000, samples.data() + start,
                static_cast<std::int32_t>(std::min(CHUNK, samples.size() - start)));
            api->decode_offline_stream(bare, stream);
            auto const* result = api->get_offline_stream_result(stream);
            text += std::strlen(result->text);
            api->destroy_offline_recognizer_result(result);
            api->destroy_offline_stream(stream);
        }
    }
    std::printf("%ld %ld %ld %ld %ld %zu\n", before, status_kb("VmHWM"), status_kb("VmRSS"), anon_before, status_kb("RssAnon"), text);
    return 0;
}

struct Figures {
    long before, peak, after, anon_before, anon_after;
};

Figures run_side(std::string const& side, fs::path const& wav, fs::path const& home)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string flag = "--import-child";
    std::string side_arg = side, wav_arg = wav, home_arg = home;
    char* argv[] = { self.data(), flag.data(), side_arg.data(), wav_arg.data(), home_arg.data(), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0)
        std::exit(1);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    Figures f {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0
        || std::sscanf(out.c_str(), "%ld %ld %ld %ld %ld", &f.before, &f.peak, &f.after, &f.anon_before, &f.anon_after) != 5) {
        fmt::print(stderr, "the {} side failed: {}\n", side, out);
        std::exit(1);
    }
    return f;
}

struct Setup {
    fixtures::TempDir home;
    fs::path wav = home / "sixty-minutes.wav";
    Setup()
    {
        fixtures::copy_test_model(home / ".glimmer-drift" / "models" / models::MODEL_DIR_NAME);
        // Speech-like bursts, one every 10 s, so every chunk has something to decode.
        std::vector<fixtures::Burst> bursts;
        for (double at = 2; at + 2 < MINUTES * 60; at += 10)
            bursts.push_back({ at, at + 1.5 });
        fixtures::write_bytes(wav, fixtures::wav_file_bytes({ .format_tag = 3, .bits = 32 },
                                       fixtures::float_sample_bytes(fixtures::speech_like_bursts(MINUTES * 60, bursts))));
    }
};

void BM_ImportSixtyMinutes(benchmark::State& state)
{
    static Setup setup;
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    Figures ours {}, bare {};
    for (auto _ : state) {
        ours = run_side("ours", setup.wav, setup.home.path());
        bare = run_side("bare", setup.wav, setup.home.path());
    }
    double const our_rise = double(ours.peak - ours.before);
    double const bare_rise = double(bare.peak - bare.before);
    state.counters["peak_ratio"] = our_rise / bare_rise;
    state.counters["our_peak_rise_MB"] = our_rise / 1024;
    state.counters["ref_peak_rise_MB"] = bare_rise / 1024;
    state.counters["after_over_before"] = double(ours.anon_after) / double(ours.anon_before);
    state.counters["ref_after_over_before"] = double(bare.anon_after) / double(bare.anon_before);
    state.counters["our_anon_before_MB"] = double(ours.anon_before) / 1024;
    state.counters["our_anon_after_MB"] = double(ours.anon_after) / 1024;
    state.counters["load1"] = load;
}

} // namespace

BENCHMARK(BM_ImportSixtyMinutes)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--import-child")
        return child(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
