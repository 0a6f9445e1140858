// Cost of our speech layers over the bare library calls, measured on the same input in the same run.
//
// Each benchmark alternates the two ways in every iteration and reports `ratio`: the time through
// our layers divided by the time of the bare calls. The goal is a ratio of at most 1.05.
//   - creation: discovery of the model files, the configuration record, its conversion and the
//     guard, against filling the library's configuration by hand and calling it;
//   - decode: the recognizer lock and decode_chunk on 10 s of audio, against stream, feed, decode,
//     result and the text copy called directly, both recognizers with the same thread count (the
//     shared recognizer's, from the tuning: the processors available unless GLIMMER_NUM_THREADS).
// The model is the generated test model and the audio a speech-like signal (tests/fixtures).
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bare_speech.h"
#include "compare.h"

#include "fixtures/speech_signals.h"
#include "fixtures/test_support.h"
#include "logging/log.h"
#include "speech_guard/sherpa_abi.h"
#include "speech_guard/speech_handles.h"
#include "speech_guard/speech_library.h"
#include "transcription/models/model_places.h"
#include "transcription/recognizer.h"
#include "transcription/tuning.h"

namespace {

using namespace quill::bench;

using namespace quill;
namespace fs = std::filesystem;

struct Setup {
    fixtures::TempDir home;
    std::unique_ptr<models::ScopedModelPlaces> places;
    fs::path model = home / ".glimmer-drift" / "models" / models::MODEL_DIR_NAME;
    sherpa::Api const* api = nullptr;

    Setup()
    {
        log::init({ .level = log::Level::Off, .to_stdout = false });
        fixtures::copy_test_model(model);
        places = std::make_unique<models::ScopedModelPlaces>(models::ModelPlaces {
            .folders = fixtures::folders_with_home(home.path()),
            .executable_dir = [] { return Result<fs::path>(fail("not searched")); } });
        api = *speech::sherpa_api();
    }
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

void BM_RecognizerCreation(benchmark::State& state)
{
    auto& s = setup();
    transcription::TuningConfig tuning;
    tuning.num_threads = 1;
    auto ours = [&] {
        auto config = transcription::build_recognizer_config(tuning);
        auto recognizer = speech::create_recognizer(*config);
        benchmark::DoNotOptimize(recognizer->get());
        recognizer->reset();
    };
    auto bare = [&] {
        auto const* handle = bare_create(*s.api, s.model);
        benchmark::DoNotOptimize(handle);
        s.api->destroy_offline_recognizer(handle);
    };
    compare(state, ours, bare);
}

void BM_Decode10Seconds(benchmark::State& state)
{
    auto& s = setup();
    auto const audio = fixtures::speech_like_bursts(10, { { 1, 3 }, { 4, 6.5 }, { 7.5, 9 } });
    auto shared = transcription::shared_recognizer();
    if (!shared) {
        state.SkipWithError(shared.error().c_str());
        return;
    }
    auto const* handle = bare_create(*s.api, s.model, transcription::TuningConfig::from_env().num_threads);
    state.counters["threads"] = transcription::TuningConfig::from_env().num_threads;
    auto ours = [&] {
        auto guard = transcription::lock_recognizer(**shared);
        auto text = (*guard)->decode(audio);
        benchmark::DoNotOptimize(text->data());
    };
    auto bare = [&] {
        auto const* stream = s.api->create_offline_stream(handle);
        s.api->accept_waveform_offline(stream, 16000, audio.data(), static_cast<std::int32_t>(audio.size()));
        s.api->decode_offline_stream(handle, stream);
        auto const* result = s.api->get_offline_stream_result(stream);
        std::string text = result->text ? result->text : "";
        benchmark::DoNotOptimize(text.data());
        s.api->destroy_offline_recognizer_result(result);
        s.api->destroy_offline_stream(stream);
    };
    compare(state, ours, bare);
    s.api->destroy_offline_recognizer(handle);
}

BENCHMARK(BM_RecognizerCreation)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode10Seconds)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
