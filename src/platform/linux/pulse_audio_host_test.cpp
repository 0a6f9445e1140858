// The capture facility against the test desktop's real PulseAudio server (virtual microphones).
#include "platform/linux/pulse_audio_host.h"

#include <pulse/sample.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/pulse_source.h"
#include "fixtures/test_support.h"

namespace {

using namespace quill;
using namespace quill::platform;

// What a stream delivered, gathered on its capture thread.
struct Captured {
    // Guards the two vectors and the thread id, which the capture thread writes. A test must hold
    // it to read them, while calls may be read at any time.
    std::mutex mutex;
    // Samples counted over all channels, not frames: 480 stereo frames are stored as 960.
    std::vector<std::size_t> block_samples;
    // One entry per block, in the unit of the delivered type: floats as they come, integers
    // unscaled, so a reader has to divide by the type's full scale.
    std::vector<float> peaks;
    std::thread::id thread;
    std::atomic<int> calls { 0 };

    // The callback keeps a bare pointer to this object, so a Captured must outlive the stream it
    // is given to. The tests declare it before the stream, which is therefore destroyed first.
    DataCallback callback()
    {
        return [this](SampleBlock const& block) {
            std::scoped_lock lock(mutex);
            thread = std::this_thread::get_id();
            std::visit(
                [&](auto samples) {
                    block_samples.push_back(samples.size());
                    float peak = 0;
                    // Converting to float before taking the magnitude keeps the lowest integer
                    // correct: an int16 of -32768 gives 32768, which its own type cannot hold.
                    for (auto x : samples)
                        peak = std::max(peak, std::fabs(static_cast<float>(x)));
                    peaks.push_back(peak);
                },
                block);
            // Counted after the vectors are filled and with the lock still held, so a block that
            // has been counted has also been recorded.
            ++calls;
        };
    }
};

TEST(PulseAudioHost, TheDefaultDeviceIsTheDesktopsVirtualMicrophoneAndMonitorsAreNotListed)
{
    PulseAudioHost host;
    auto device = host.default_input_device();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->id, "virtmic");
    auto config = host.default_input_config(*device);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->sample_rate, 16000u);
    EXPECT_EQ(config->channels, 1u);
    EXPECT_EQ(config->format, SampleFormat::I16);

    auto devices = host.input_devices();
    ASSERT_TRUE(devices) << devices.error();
    std::vector<std::string> ids;
    for (auto const& d : *devices)
        ids.push_back(d.id);
    // Finding the microphone first shows that the list was really filled; an empty list would pass
    // the monitor check below on its own.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "virtmic"), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "virt_sink.monitor"), ids.end());
}

TEST(PulseAudioHost, ASinksMonitorIsNeverAMicrophoneNotEvenAsTheServersDefault)
{
    struct Case {
        char const* what;
        bool with_microphone;
        // The word "microphone" is a placeholder that the loop replaces with the loaded source's
        // real name; other text is passed to the server as it stands.
        char const* default_source;   // Set after the microphone is loaded; null: the server's choice.
        bool default_is_microphone;
    };
    Case const cases[] = {
        { "only speakers: the server's default is their monitor", false, nullptr, false },
        { "a microphone, but the default set to the speakers' monitor", true, "speakers.monitor", false },
        { "a microphone as the default", true, "microphone", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::PrivatePulseServer server({ "load-module module-null-sink sink_name=speakers" });
        // Declared after the server, so in each round the microphone is destroyed while the server
        // object still exists. It stays empty in the row that has only speakers.
        std::optional<fixtures::PulseTestSource> microphone;
        if (c.with_microphone)
            microphone.emplace(48000, 2);
        if (c.default_source) {
            // The microphone is dereferenced only for the placeholder, so a row that uses it must
            // also set with_microphone.
            std::string const name = std::string_view(c.default_source) == "microphone" ? microphone->source() : c.default_source;
            fixtures::PulseTestSource::run_pactl("set-default-source " + name);
        }
        // The monitor must exist on the server, or its absence from the host's answers would prove
        // nothing.
        ASSERT_NE(server.pactl("list short sources").find("speakers.monitor"), std::string::npos);
        PulseAudioHost host;
        auto device = host.default_input_device();
        // A missing device is compared as "(none)". In the second row a usable microphone exists,
        // yet the answer is still none: the host does not pick another source in place of a
        // default that is a monitor.
        EXPECT_EQ(device ? device->id : "(none)", c.default_is_microphone ? microphone->source() : "(none)");
        auto devices = host.input_devices();
        ASSERT_TRUE(devices) << devices.error();
        std::vector<std::string> ids;
        for (auto const& d : *devices)
            ids.push_back(d.id);
        // The whole list is compared, so a monitor, a duplicate or any other extra source fails
        // the test as well.
        EXPECT_EQ(ids, microphone ? std::vector<std::string> { microphone->source() } : std::vector<std::string> {});
    }
}

TEST(PulseAudioHost, AStreamWhoseMicrophoneGoesAwayFailsRatherThanMovingToAnotherSource)
{
    fixtures::TempDir scratch;
    fixtures::PrivatePulseServer server({ "load-module module-null-sink sink_name=speakers" });
    fixtures::PulseTestSource microphone(48000, 2);
    microphone.make_default();
    PulseAudioHost host;
    Captured captured;
    // The error callback runs outside the test's thread, so errors is touched only under this
    // mutex. Both are declared before the stream and so outlive its callbacks.
    std::mutex mutex;
    std::vector<std::string> errors;
    auto stream = host.build_input_stream({ microphone.source() }, { 2, 48000 }, SampleFormat::I16, captured.callback(),
        [&](std::string const& error) {
            std::scoped_lock lock(mutex);
            errors.push_back(error);
        });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    microphone.play_raw(fixtures::noise_bursts(48000, 2, 1, 0.2, 0.1), scratch / "noise.raw");
    ASSERT_GT(captured.calls.load(), 0);
    // Shows that a running stream is visible as a source output, which gives the empty list
    // expected after the unplugging its meaning.
    ASSERT_NE(server.pactl("list short source-outputs"), "");

    microphone.unplug();
    bool const failed = fixtures::wait_until(
        [&] {
            // The lock is taken anew for each check and released in between, so that the error
            // callback can get in to add its message.
            std::scoped_lock lock(mutex);
            return !errors.empty();
        },
        std::chrono::seconds(20));
    // Moved, the stream would now record the speakers' monitor, or whatever source is left.
    EXPECT_TRUE(failed) << "the stream is on: " << server.pactl("list short source-outputs");
    EXPECT_EQ(server.pactl("list short source-outputs"), "");
    std::scoped_lock lock(mutex);
    // The loss is reported exactly once, not again for each block or state change that follows.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
}

TEST(PulseAudioHost, EverySourceFormatRecordsInAFormatItStreamsAndWhatIsPlayedArrives)
{
    // A USB audio interface records 24-bit (s24le, s24-32le); an old webcam or a phone line u8,
    // a-law or mu-law. The server converts a record stream to whatever it asks for.
    struct Case {
        char const* pulse;
        unsigned rate;
        unsigned channels;
        SampleFormat expected;
    };
    // The expected format is wide enough for the source's samples. 24-bit samples become floats,
    // whose 24-bit significand holds them exactly, where I16 would drop the low 8 bits. The 8-bit
    // kinds, a-law and mu-law included, fit in I16 once expanded.
    Case const cases[] = {
        { "s16le", 48000, 2, SampleFormat::I16 },
        { "s16be", 16000, 1, SampleFormat::I16 },
        { "float32le", 44100, 1, SampleFormat::F32 },
        { "s32le", 16000, 2, SampleFormat::I32 },
        { "s24le", 48000, 2, SampleFormat::F32 },
        { "s24-32le", 48000, 1, SampleFormat::F32 },
        { "s24be", 44100, 1, SampleFormat::F32 },
        { "u8", 8000, 1, SampleFormat::I16 },
        { "alaw", 8000, 1, SampleFormat::I16 },
        { "ulaw", 8000, 1, SampleFormat::I16 },
    };
    fixtures::TempDir scratch;
    PulseAudioHost host;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pulse);
        fixtures::PulseTestSource source(c.rate, c.channels, c.pulse);
        auto listed = fixtures::command_output("pactl list short sources");   // Shows "aLaw" for "alaw".
        // The parameter is unsigned char because std::tolower is undefined for negative values
        // other than EOF. The whole listing is lowered, so the search below relies on the source's
        // name having no capitals.
        std::transform(listed.begin(), listed.end(), listed.begin(), [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
        // Makes sure the server really created the source in this row's format; otherwise the row
        // would silently test a different conversion.
        ASSERT_NE(listed.find(source.source() + "\tmodule-remap-source.c\t" + c.pulse + " "), std::string::npos) << listed;
        auto config = host.default_input_config({ source.source() });
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->sample_rate, c.rate);
        EXPECT_EQ(config->channels, c.channels);
        EXPECT_EQ(config->format, c.expected);
        EXPECT_TRUE(is_stream_format(config->format));

        Captured captured;
        // The answered configuration is passed on unchanged, which checks that whatever
        // default_input_config reports can also be built.
        auto stream = host.build_input_stream({ source.source() }, { config->channels, config->sample_rate }, config->format,
            captured.callback(), nullptr);
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE((*stream)->play());
        source.play_raw(fixtures::noise_bursts(c.rate, c.channels, 1, 0.3, 0.1), scratch / "noise.raw");
        // The stream ends before the mutex is taken, so no callback is still waiting for the lock
        // or adding to the vectors while they are read.
        stream->reset();
        std::scoped_lock lock(captured.mutex);
        ASSERT_FALSE(captured.peaks.empty());
        // The noise reaches +-12000 of 32767; a peak normalised to [-1, 1] (floats) or in the
        // stream's integer range.
        float const full_scale = c.expected == SampleFormat::F32 ? 1.0F : c.expected == SampleFormat::I16 ? 32768.0F : 2147483648.0F;
        float const peak = *std::max_element(captured.peaks.begin(), captured.peaks.end()) / full_scale;
        // The expected peak is about 12000 / 32768 = 0.37 in every format, as the division above
        // removes the scale. The lower bound catches silence, the upper one samples read at the
        // wrong scale or in the wrong byte order, which would come out far louder.
        EXPECT_GT(peak, 0.2F);
        EXPECT_LT(peak, 0.5F);
    }
}

TEST(PulseAudioHost, AStreamCapturesWhatIsPlayedOnItsOwnThreadInWholeFramesUntilItGoes)
{
    fixtures::TempDir scratch;
    fixtures::PulseTestSource source(48000, 2, "float32le");
    PulseAudioHost host;
    Captured captured;
    std::atomic<int> errors { 0 };
    auto stream = host.build_input_stream({ source.source() }, { 2, 48000 }, SampleFormat::F32, captured.callback(),
        [&](std::string const&) { ++errors; });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    source.play_raw(fixtures::noise_bursts(48000, 2, 2, 0.4, 0.3), scratch / "noise.raw");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stream->reset();
    // Read only after the stream is destroyed. Blocks come about every 10 ms, so a stream still
    // running would add some 20 calls during the 200 ms wait that follows.
    int const calls_at_drop = captured.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(captured.calls.load(), calls_at_drop);   // Nothing is delivered once the stream is gone.
    EXPECT_EQ(errors.load(), 0);

    std::scoped_lock lock(captured.mutex);
    EXPECT_NE(captured.thread, std::this_thread::get_id());
    ASSERT_GT(captured.block_samples.size(), 5u);
    std::size_t total = 0;
    for (auto n : captured.block_samples) {
        // Two channels make an even count. A block ending in the middle of a frame would swap left
        // and right in the next one.
        EXPECT_EQ(n % 2, 0u);
        total += n;
    }
    // Blocks of about 10 ms (480 frames, 960 samples), never longer, as a sound card's periods: the
    // 50 ms silent-tail test of the live worker never fires on one, so quiet costs no decodes.
    auto sorted = captured.block_samples;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LE(sorted.back(), 960u);
    // The median, not the shortest block, is tested, so a few short reads are tolerated. 480
    // samples are 240 stereo frames, or 5 ms, half the longest block allowed.
    EXPECT_GE(sorted[sorted.size() / 2], 480u);
    // 96000 samples are one second of stereo at 48 kHz. Quiet blocks count towards it too, so the
    // peak check below is still needed to show that sound arrived.
    EXPECT_GT(total, 48000u * 2);
    EXPECT_GT(*std::max_element(captured.peaks.begin(), captured.peaks.end()), 0.2F);   // The noise arrived.
}

TEST(PulseAudioHost, IntegerStreamsDeliverTheirOwnType)
{
    fixtures::TempDir scratch;
    fixtures::PulseTestSource source(16000, 1, "s16le");
    PulseAudioHost host;
    std::atomic<int> int16_blocks { 0 };
    std::atomic<int> other_blocks { 0 };
    // The conditional picks one of the two counters by the type the block holds, so a block of any
    // type other than int16 lands in other_blocks.
    auto stream = host.build_input_stream({ source.source() }, { 1, 16000 }, SampleFormat::I16,
        [&](SampleBlock const& block) { ++(std::holds_alternative<std::span<std::int16_t const>>(block) ? int16_blocks : other_blocks); },
        nullptr);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    source.play_raw(fixtures::noise_bursts(16000, 1, 1, 0.3, 0.1), scratch / "noise.raw");
    // Ending the stream first makes both counts final before they are compared.
    stream->reset();
    EXPECT_GT(int16_blocks.load(), 0);
    EXPECT_EQ(other_blocks.load(), 0);
}

TEST(PulseAudioHost, RefusesAnUnknownDeviceAndFormatsPulseHasNot)
{
    PulseAudioHost host;
    EXPECT_FALSE(host.default_input_config({ "no_such_source" }));
    auto unknown = host.build_input_stream({ "no_such_source" }, { 1, 16000 }, SampleFormat::I16, [](SampleBlock const&) { }, nullptr);
    ASSERT_FALSE(unknown);
    // The server's own reason reaches the caller, and already from building the stream, before
    // play is called.
    EXPECT_EQ(unknown.error(), "No such entity");
    // The device is one that exists, so the sample format is the only ground for refusal.
    auto f64 = host.build_input_stream({ "virtmic" }, { 1, 16000 }, SampleFormat::F64, [](SampleBlock const&) { }, nullptr);
    ASSERT_FALSE(f64);
    EXPECT_EQ(f64.error(), "PulseAudio has no 64-bit float samples");
}

TEST(PulseAudioHost, WithoutAServerThereIsNoDeviceRatherThanAWait)
{
    fixtures::TempDir folder;
    // The client library reads PULSE_SERVER when it connects. The path lies in a new temporary
    // folder where nothing listens, so the attempt is refused at once instead of running into the
    // time limit.
    fixtures::ScopedEnv server("PULSE_SERVER", "unix:" + (folder / "no-server").string());
    PulseAudioHost host;
    EXPECT_FALSE(host.default_input_device());
    auto devices = host.input_devices();
    // Without a server, listing devices succeeds with an empty list, whereas building a stream
    // below fails and gives the reason.
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_TRUE(devices->empty());
    auto stream = host.build_input_stream({ "virtmic" }, { 1, 16000 }, SampleFormat::I16, [](SampleBlock const&) { }, nullptr);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "Connection refused");
}

} // namespace
