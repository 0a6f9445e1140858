// The live worker's own cost per second of audio against the bare detector and decode calls.
//
// Ours: start_chunked_worker, 60 s of speech-like audio sent as 10 ms blocks at 48 kHz, Finish,
// and the transcript. Bare: the same detector and decode calls made directly on the library, on
// the same audio already at 16 kHz (so resampling counts as our cost), in the same order: each
// block fed, a flush every 15 s and at the end, every finished segment decoded, and the audio
// since the last segment decoded when a flush finds none. Both create and destroy their detector
// inside the measurement (ours on a runtime of its own, whose end waits for the worker's teardown).
//
// Ours runs on two threads (the sender and the worker) and bare on one, so plain wall time mostly
// measures whether the two got different CPUs. Like with like (bench/like_with_like.h): the free
// run reports cpu_ratio and instructions_ratio, the one_cpu run the wall-time ratio with every
// thread on one CPU; each ratio is ours / bare (goal at most 1.05).
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_speech.h"
#include "compare.h"
#include "like_with_like.h"
#include "fixtures/speech_models.h"
#include "fixtures/speech_signals.h"
#include "logging/log.h"
#include "shell/runtime.h"
#include "speech_guard/speech_library.h"
#include "transcription/chunked_worker.h"
#include "transcription/models/model_places.h"
#include "transcription/recognizer.h"
#include "transcription/tuning.h"

namespace {

using namespace quill;
using namespace quill::bench;
constexpr std::size_t BLOCK = 480;   // 10 ms at 48 kHz

std::vector<float> minute_of_speech()
{
    std::vector<fixtures::Burst> bursts;
    for (double start = 0.5; start + 2.0 < 60.0; start += 3.0)
        bursts.push_back({ start, start + 2.0 });
    return fixtures::speech_like_bursts(60, bursts);
}

// The same detector configuration as the program's, built by hand.
sherpa::VoiceActivityDetector const* bare_detector(sherpa::Api const& api, std::string const& model,
    transcription::TuningConfig const& tuning)
{
    sherpa::VadModelConfig config {};
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = tuning.vad_threshold;
    config.silero_vad.min_silence_duration = tuning.min_silence_secs;
    config.silero_vad.min_speech_duration = tuning.min_speech_secs;
    config.silero_vad.max_speech_duration = tuning.max_chunk_secs;
    config.silero_vad.window_size = 512;
    config.sample_rate = 16000;
    config.num_threads = 1;
    config.provider = "cpu";
    return api.create_voice_activity_detector(&config, tuning.vad_buffer_secs);
}

std::string bare_decode(sherpa::Api const& api, sherpa::OfflineRecognizer const* recognizer, float const* samples, std::int32_t n)
{
    auto const* stream = api.create_offline_stream(recognizer);
    api.accept_waveform_offline(stream, 16000, samples, n);
    api.decode_offline_stream(recognizer, stream);
    auto const* result = api.get_offline_stream_result(stream);
    std::string text = result->text ? result->text : "";
    api.destroy_offline_recognizer_result(result);
    api.destroy_offline_stream(stream);
    return text;
}

// Decodes every finished segment; true when there was one.
bool drain_and_decode(sherpa::Api const& api, sherpa::VoiceActivityDetector const* detector,
    sherpa::OfflineRecognizer const* recognizer, std::string& transcript)
{
    bool any = false;
    while (api.vad_empty(detector) == 0) {
        auto const* segment = api.vad_front(detector);
        transcript += bare_decode(api, recognizer, segment->samples, segment->n);
        api.destroy_speech_segment(segment);
        api.vad_pop(detector);
        any = true;
    }
    return any;
}

void BM_LiveWorkerMinute(benchmark::State& state)
{
    // Opened before any thread of the work starts, so it counts them all.
    static InstructionCounter const counter;
    log::init({ .level = log::Level::Off, .to_stdout = false });
    fixtures::ScopedEnv threads("GLIMMER_NUM_THREADS", "1");
    fixtures::InstalledSpeechModels models;
    auto const speech = minute_of_speech();
    std::vector<float> at_48k;
    for (float const s : speech)
        at_48k.insert(at_48k.end(), 3, s);
    auto const shared = transcription::shared_recognizer();
    if (!shared) {
        state.SkipWithError(shared.error().c_str());
        return;
    }
    auto const& api = **speech::sherpa_api();
    auto const tuning = transcription::TuningConfig::from_env();
    auto const vad_model = (models.home() / ".glimmer-drift" / "models" / models::SILERO_VAD_FILE).string();
    auto const* recognizer = bare_create(api, fixtures::test_model_dir());

    auto ours = [&] {
        rt::Runtime runtime("bench");
        auto handle = transcription::start_chunked_worker(48000, std::nullopt, runtime);
        for (std::size_t at = 0; at < at_48k.size(); at += BLOCK)
            handle->sender.send_samples(std::span<float const>(at_48k).subspan(at, std::min(BLOCK, at_48k.size() - at)), 48000);
        handle->sender.send_finish();
        benchmark::DoNotOptimize(handle->transcript.get().text);
    };
    auto bare = [&] {
        auto const* detector = bare_detector(api, vad_model, tuning);
        std::string transcript;
        std::vector<float> pending;
        std::size_t since_flush = 0;
        std::size_t const block = BLOCK / 3;
        for (std::size_t at = 0; at <= speech.size(); at += block) {
            bool const last = at >= speech.size();
            auto const n = last ? 0 : std::min(block, speech.size() - at);
            pending.insert(pending.end(), speech.data() + at, speech.data() + at + n);
            since_flush += n;
            if (n > 0)
                api.vad_accept_waveform(detector, speech.data() + at, static_cast<std::int32_t>(n));
            bool const flush = last || since_flush >= 240'000;
            if (flush) {
                api.vad_flush(detector);
                since_flush = 0;
            }
            if (drain_and_decode(api, detector, recognizer, transcript)) {
                pending.clear();
            } else if (flush && !pending.empty()) {
                transcript += bare_decode(api, recognizer, pending.data(), static_cast<std::int32_t>(pending.size()));
                pending.clear();
            }
        }
        benchmark::DoNotOptimize(transcript.data());
        api.destroy_voice_activity_detector(detector);
    };
    compare_like_with_like(state, counter, state.range(0) == 1, ours, bare);
    api.destroy_offline_recognizer(recognizer);
    state.counters["ours_ms_per_audio_s"] = state.counters["ours_ms"] / 60.0;
}

BENCHMARK(BM_LiveWorkerMinute)->ArgName("one_cpu")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5.0);

} // namespace

BENCHMARK_MAIN();
