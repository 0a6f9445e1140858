// Dictation: the capture callback's cost per block, and the time from a stop to the clipboard.
//
//   - capture: record_callback on 10 ms blocks of 48 kHz stereo float (960 samples) into a real WAV
//     file, with a recording stored in the slot whose worker queue the benchmark drains; reported
//     as `percent_of_block`, the callback's time per block against the block's 10 ms (goal <= 0.5).
//   - stop: a 30-second dictation of noise bursts from the scripted microphone with the real live
//     worker and the generated test model; once the worker has caught up, as it has when a person
//     stops talking, stop_and_transcribe until the text is on the clipboard (the fake clipboard's
//     write time; the temporary file is removed after it), against a bare decode (the library's
//     stream, accept, decode and result called directly) of exactly the samples the stop itself
//     hands to the recognizer, recorded from the library's accept call during the stop, in the
//     same run (`ratio` of the medians over the iterations, goal <= 1.2). The live worker has
//     decoded the bursts before; the stop's own decode is the worker's final flush, the quiet after
//     the last burst, which the chunker hands over whole when the detector finds no speech in it
//     (`stop_decoded_s`, the seconds of audio the stop decoded). When the worker has handed over
//     everything before the stop, the stop decodes nothing: no ratio is reported then, and `ours_ms`
//     is the stop's own time.
//   - silence: a whole dictation (start, the live worker, stop with its file transcription) of 10 s
//     of silence from a 48 kHz stereo microphone, in the capture's own blocks (PULSE_BLOCK, 10 ms)
//     and, for comparison, in 100 ms blocks; reported as `recognizer_calls` and `cpu_ms` per 10 s
//     of silence, and `percent_of_audio`, that CPU time against the 10 s (goal: a few calls, from
//     the stop, whatever the length of the quiet).
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_speech.h"
#include "compare.h"

#include "dictation/capture_callbacks.h"
#include "dictation/recording_slot.h"
#include "dictation/recording_start.h"
#include "dictation/recording_state.h"
#include "dictation/recording_stop.h"
#include "fixtures/decode_counter.h"
#include "fixtures/dictation_app.h"
#include "fixtures/pulse_source.h"
#include "logging/log.h"
#include "platform/linux/pulse_audio_host.h"
#include "transcription/audio_io/sample_conversion.h"
#include "speech_guard/speech_library.h"
#include "transcription/recognizer.h"
#include "transcription/tuning.h"

namespace {

using namespace quill;
using namespace quill::bench;
using namespace quill::dictation;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_CaptureCallbackPer10msBlock(benchmark::State& state)
{
    log::init({ .level = log::Level::Off, .to_stdout = false });
    fixtures::TempDir dir;
    int fd = ::open((dir / "bench.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    auto writer = std::make_shared<RecordingWriter>(WavWriter::create(fd, 2, 48000).value());
    auto queue = std::make_shared<transcription::BlockQueue>();
    {
        auto reservation = reserve_recording_slot().value();
        RecordingState recording { { transcription::ChunkSender(queue), {} }, writer, dir / "bench.wav", nullptr };
        (void)store_recording_state(std::move(reservation), recording);
    }
    std::vector<float> block(960);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
    CaptureContext const context { writer, 48000, 2 };

    double seconds = 0;
    std::size_t blocks = 0;
    transcription::BlockBatch drained;
    for (auto _ : state) {
        auto const start = Clock::now();
        for (int i = 0; i < 100; ++i)
            record_callback(context, std::span<float const>(block));
        seconds += seconds_since(start);
        blocks += 100;
        while (queue->try_take(drained)) { }
        // Keep the file small: begin it afresh now and then (not timed).
        if (blocks % 100'000 == 0) {
            std::scoped_lock lock(writer->mutex);
            (void)writer->wav->finish();
            std::filesystem::remove(dir / "bench.wav");
            writer->wav.emplace(WavWriter::create(::open((dir / "bench.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 2, 48000).value());
        }
    }
    (void)take_recording();
    double const per_block = seconds / static_cast<double>(blocks);
    state.counters["block_us"] = per_block * 1e6;
    state.counters["percent_of_block"] = per_block / 0.010 * 100.0;
}
BENCHMARK(BM_CaptureCallbackPer10msBlock)->Unit(benchmark::kMillisecond);

// The samples handed to the library's accept call while g_recording is set, one piece a call.
std::mutex g_accepted_mutex;
bool g_recording = false;
std::vector<std::vector<float>> g_accepted;
void (*g_real_accept)(sherpa::OfflineStream const*, std::int32_t, float const*, std::int32_t) = nullptr;
void recording_accept(sherpa::OfflineStream const* stream, std::int32_t rate, float const* samples, std::int32_t n)
{
    {
        std::scoped_lock lock(g_accepted_mutex);
        if (g_recording)
            g_accepted.emplace_back(samples, samples + n);
    }
    g_real_accept(stream, rate, samples, n);
}

void BM_StopToClipboardAfter30Seconds(benchmark::State& state)
{
    log::init({ .level = log::Level::Off, .to_stdout = false });
    fixtures::DictationApp app;
    app.microphone().set_devices(platform::FakeAudioHost::Device { "mic", platform::InputConfig { 1, 48000, platform::SampleFormat::I16 } });
    // 30 s: eighteen bursts of 0.6 s, each after 1 s of quiet, and 1.2 s of quiet at the end.
    auto const dictation = fixtures::noise_bursts(48000, 1, 18, 0.6, 1.0);
    std::vector<platform::SampleData> blocks;
    for (std::size_t at = 0; at < dictation.size(); at += 4800)
        blocks.emplace_back(std::vector<std::int16_t>(dictation.begin() + static_cast<long>(at),
            dictation.begin() + static_cast<long>(std::min(dictation.size(), at + 4800))));
    auto recognizer = transcription::shared_recognizer().value();
    // The library's accept call, wrapped so the stop's own samples are recorded.
    auto table = **speech::sherpa_api();
    g_real_accept = table.accept_waveform_offline;
    table.accept_waveform_offline = recording_accept;
    speech::ScopedSherpaApi swap(table);
    auto const* bare_recognizer = bench::bare_create(table, fixtures::test_model_dir(), transcription::TuningConfig::from_env().num_threads);
    std::vector<double> stop_seconds;
    std::vector<double> bare_seconds;
    double decoded_seconds = 0;
    long rounds = 0;
    for (auto _ : state) {
        ++rounds;
        if (!begin_recording(app.app(), app.app().runtime())) {
            state.SkipWithError("the recording did not start");
            return;
        }
        for (auto const& block : blocks)
            app.microphone().deliver(block);
        // The worker catches up, as it has in real time: every burst's text is out, and the quiet
        // after the last one has had its time.
        auto const partials = [&] {
            auto const events = app.events().events();
            return std::count_if(events.begin(), events.end(), [](auto const& e) { return e.name == "transcription-partial"; });
        };
        if (!fixtures::wait_until([&] { return partials() >= 18 * rounds; }, std::chrono::seconds(60))) {
            state.SkipWithError("the live worker did not catch up");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));

        {
            std::scoped_lock lock(g_accepted_mutex);
            g_accepted.clear();
            g_recording = true;
        }
        auto const stop_start = Clock::now();
        auto text = stop_and_transcribe(app.app(), app.app().runtime());
        // Up to the clipboard write: the temporary file is removed after it.
        stop_seconds.push_back(std::chrono::duration<double>(app.clipboard().last_write_time() - stop_start).count());
        std::vector<std::vector<float>> stop_decoded;
        {
            std::scoped_lock lock(g_accepted_mutex);
            g_recording = false;
            stop_decoded = std::move(g_accepted);
        }
        if (!text || app.clipboard().writes().empty() || app.clipboard().last_write_time() < stop_start) {
            state.SkipWithError("the stop failed");
            return;
        }

        // The same samples, each piece as its own stream, through the library directly.
        auto const bare_start = Clock::now();
        for (auto const& piece : stop_decoded) {
            auto const* stream = table.create_offline_stream(bare_recognizer);
            g_real_accept(stream, 16000, piece.data(), static_cast<std::int32_t>(piece.size()));
            table.decode_offline_stream(bare_recognizer, stream);
            auto const* result = table.get_offline_stream_result(stream);
            benchmark::DoNotOptimize(std::string(result->text));
            table.destroy_offline_recognizer_result(result);
            table.destroy_offline_stream(stream);
        }
        bare_seconds.push_back(seconds_since(bare_start));
        decoded_seconds = 0;
        for (auto const& piece : stop_decoded)
            decoded_seconds += static_cast<double>(piece.size()) / 16000.0;
    }
    // Medians: on a busy machine one slow iteration of either side would otherwise decide the ratio.
    double const ours = median(stop_seconds);
    double const bare = median(bare_seconds);
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["bare_ms"] = bare * 1e3;
    state.counters["stop_decoded_s"] = decoded_seconds;
    // A stop that decodes nothing has no decode to compare with: its time is then all its own.
    if (decoded_seconds > 0)
        state.counters["ratio"] = ours / bare;
    table.destroy_offline_recognizer(bare_recognizer);
}
BENCHMARK(BM_StopToClipboardAfter30Seconds)->Unit(benchmark::kMillisecond)->Iterations(8);

double process_cpu_seconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// state.range(0): the block length in milliseconds.
void BM_TenSecondsOfSilence(benchmark::State& state)
{
    log::init({ .level = log::Level::Off, .to_stdout = false });
    fixtures::DictationApp app;
    app.microphone().set_devices(platform::FakeAudioHost::Device { "mic", platform::InputConfig { 2, 48000, platform::SampleFormat::I16 } });
    auto const block_frames = static_cast<std::size_t>(48 * state.range(0));
    std::vector<std::int16_t> const block(block_frames * 2, 0);
    std::size_t const blocks = 10 * 48000 / block_frames;
    (void)transcription::shared_recognizer();   // Created before the count starts.
    fixtures::DecodeCounter decodes;

    long calls = 0;
    double cpu = 0;
    long rounds = 0;
    for (auto _ : state) {
        decodes.reset();
        double const cpu_start = process_cpu_seconds();
        if (!begin_recording(app.app(), app.app().runtime())) {
            state.SkipWithError("the recording did not start");
            return;
        }
        for (std::size_t i = 0; i < blocks; ++i)
            app.microphone().deliver(block);
        if (!stop_and_transcribe(app.app(), app.app().runtime())) {
            state.SkipWithError("the stop failed");
            return;
        }
        cpu += process_cpu_seconds() - cpu_start;
        calls += decodes.count();
        ++rounds;
    }
    state.counters["recognizer_calls"] = static_cast<double>(calls) / static_cast<double>(rounds);
    state.counters["cpu_ms"] = cpu / static_cast<double>(rounds) * 1e3;
    state.counters["percent_of_audio"] = cpu / static_cast<double>(rounds) / 10.0 * 100.0;
}
BENCHMARK(BM_TenSecondsOfSilence)->Arg(platform::PULSE_BLOCK.count())->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
