// The capture thread's work: device choice, the recording callback, the level meter.
#include "dictation/capture_callbacks.h"

#include <fcntl.h>

#include <cstdlib>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/recording_slot.h"
#include "dictation/recording_state.h"
#include "fixtures/event_recorder.h"
#include "fixtures/test_support.h"
#include "platform/fake/fake_audio_host.h"

// Heap allocations of the thread that turns counting on; every other thread and time is left alone.
namespace {
// Both have constant initial values, so operator new can read them on any thread without an
// initialiser running first.
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
}

// GCC sees free() take what operator new gave: both are these, backed by malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Replacing the global operator new affects the whole linked test program, not just this file.
// Over-aligned allocations use other overloads, which are not replaced, and so are not counted.
void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    // malloc(0) may return null, which would look like running out of memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// The array and nothrow forms forward to the plain one, so an allocation is counted once whichever
// form asked for it.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    // This form is noexcept, so a bad_alloc that escaped would end the program; the caller expects
    // null instead.
    try {
        return ::operator new(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept { return ::operator new(size, tag); }
// Memory from the replaced operator new comes from malloc, so the matching delete forms must all
// end in free. The sized ones have no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }

namespace {

using namespace quill;
using namespace quill::dictation;

// Counts the allocations this thread makes while it lives.
class AllocationCount {
public:
    // Starts from zero each time, so two counts on one thread must not overlap: the inner one
    // would reset the outer's number and its destructor would stop the counting.
    AllocationCount()
    {
        t_allocations = 0;
        t_counting = true;
    }
    ~AllocationCount() { t_counting = false; }
    AllocationCount(AllocationCount const&) = delete;
    AllocationCount& operator=(AllocationCount const&) = delete;
    std::size_t value() const { return t_allocations; }
};
using platform::FakeAudioHost;
using platform::InputConfig;
using platform::SampleFormat;

// The constant in the source sits in an unnamed namespace and cannot be reached from here.
// Repeating the text means that a change of wording there fails this test.
constexpr char const* NO_MICROPHONE = "No microphone input device available. Connect a microphone in the host OS and try again.";

TEST(PickInputDevice, PrefersTheDefaultThenTheFirstReadableListedDevice)
{
    InputConfig const mono16k { 1, 16000, SampleFormat::I16 };
    InputConfig const stereo48k { 2, 48000, SampleFormat::F32 };
    struct Case {
        char const* what;
        std::optional<FakeAudioHost::Device> default_device;
        std::vector<FakeAudioHost::Device> listed;
        std::string enumeration_failure;
        std::string expected;   // A device id, or the error text.
        bool warns;
    };
    // In the second row the broken default is also listed first, so it fails twice before `usb` is
    // chosen. The third row skips an unreadable device too, but expects no warning, because only a
    // failing default device is logged.
    Case const cases[] = {
        { "default", FakeAudioHost::Device { "usb", stereo48k }, { { "usb", stereo48k } }, "", "usb", false },
        { "default unreadable", FakeAudioHost::Device { "broken", fail("Device busy") }, { { "broken", fail("Device busy") }, { "usb", stereo48k } },
            "", "usb", true },
        { "no default", std::nullopt, { { "first", fail("gone") }, { "second", mono16k } }, "", "second", false },
        { "enumeration fails", std::nullopt, {}, "Access denied", "Failed to enumerate input devices: Access denied", false },
        { "nothing", std::nullopt, {}, "", NO_MICROPHONE, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::LogCapture log;
        FakeAudioHost host;
        host.set_devices(c.default_device, c.listed);
        if (!c.enumeration_failure.empty())
            host.fail_enumeration_with(c.enumeration_failure);
        auto choice = pick_input_device(&host);
        // A failed choice is compared by its error text, so one column covers both outcomes.
        EXPECT_EQ(choice ? choice->device.id : choice.error().text(), c.expected);
        EXPECT_EQ(log.has("quillotrane::commands", "WARN", "Failed to use default input device, falling back to enumerated devices: Device busy"),
            c.warns);
    }
    EXPECT_EQ(fixtures::error_of(pick_input_device(nullptr)), NO_MICROPHONE);
}

// A recording stored in the slot whose live worker is a plain queue the test reads.
class RecordCallback : public testing::Test {
protected:
    fixtures::TempDir m_dir;
    // Shared between the sender stored in the slot and the fixture, so the test can drain what the
    // callback sent.
    std::shared_ptr<transcription::BlockQueue> m_queue = std::make_shared<transcription::BlockQueue>();
    std::shared_ptr<RecordingWriter> m_writer;
    std::optional<RecordingReservation> m_reservation;

    void SetUp() override
    {
        int fd = ::open((m_dir / "r.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        m_writer = std::make_shared<RecordingWriter>(WavWriter::create(fd, 2, 48000).value());
        // Only the reservation is made here. The recording goes in with store(), so a test can run
        // the callback in the state between the two.
        m_reservation.emplace(reserve_recording_slot().value());
    }
    void TearDown() override
    {
        // Gives back a reservation that was never used, then takes out a recording that was
        // stored, so that the next test's SetUp can reserve the slot again.
        m_reservation.reset();
        (void)take_recording();
    }
    void store()
    {
        RecordingState state { { transcription::ChunkSender(m_queue), {} }, m_writer, m_dir / "r.wav", nullptr };
        // A failed ASSERT returns from this helper only, and the test body carries on. On success
        // the optional still holds a moved-from reservation, which the next line drops.
        ASSERT_TRUE(store_recording_state(std::move(*m_reservation), state));
        m_reservation.reset();
    }
    struct Received {
        std::vector<float> samples;
        std::uint32_t sample_rate;
    };
    std::vector<Received> received()
    {
        std::vector<Received> out;
        transcription::BlockBatch batch;
        // Blocks come out in batches, so this repeats until none is left. The batch is refilled on
        // each pass, hence the copy of its samples.
        while (m_queue->try_take(batch)) {
            for (std::size_t i = 0; i < batch.size(); ++i)
                out.push_back({ { batch[i].samples.begin(), batch[i].samples.end() }, batch[i].sample_rate });
        }
        return out;
    }
    std::string file_data()
    {
        // Takes the same lock as the callback while it finishes the file. The finish has to come
        // before the read, so that all samples are in the file.
        MutexLock lock(m_writer->mutex);
        (void)m_writer->wav->finish();
        // Skips the 44 bytes of a plain PCM WAV header, leaving the sample data alone.
        return fixtures::read_file(m_dir / "r.wav").substr(44);
    }
};

TEST_F(RecordCallback, WritesEverySampleInterleavedAndSendsTheMonoMixWithTheDevicesRate)
{
    CaptureContext const context { m_writer, 48000, 2 };
    float const early[] = { 0.25F, 0.25F };
    record_callback(context, std::span<float const>(early));   // Still Reserved: written, not sent.
    EXPECT_TRUE(received().empty());

    store();
    // Two stereo frames. The mix averages each: (1.5 + 0.5) / 2 = 1.0 and (-0.5 - 1.0) / 2 =
    // -0.75. The file gets all four values, with 1.5 saturated to 32767 and 0.5 * 32767 = 16383.5
    // truncated to 16383.
    float const block[] = { 1.5F, 0.5F, -0.5F, -1.0F };
    record_callback(context, std::span<float const>(block));
    record_callback(context, std::span<float const>());   // An empty block is sent as an empty block.
    auto blocks = received();
    // Three calls but two blocks: the one made before store() never reached the queue.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].samples, (std::vector<float> { 1.0F, -0.75F }));
    EXPECT_EQ(blocks[0].sample_rate, 48000u);
    EXPECT_TRUE(blocks[1].samples.empty());

    auto data = file_data();
    // Six samples of two bytes: two from the early block, four from the second and none from the
    // empty one.
    ASSERT_EQ(data.size(), 12u);
    std::int16_t values[6];
    std::memcpy(values, data.data(), sizeof values);
    EXPECT_EQ(std::vector<std::int16_t>(values, values + 6), (std::vector<std::int16_t> { 8191, 8191, 32767, 16383, -16383, -32767 }));
}

TEST_F(RecordCallback, AfterTheStopTookTheRecordingBlocksAreWrittenButNotSent)
{
    store();
    // Taking the recording empties the slot, but the context passed below still shares the writer.
    // A late block therefore reaches the file, as two samples of two bytes, and finds no live
    // worker.
    auto taken = take_recording();
    ASSERT_TRUE(taken);
    std::int16_t const block[] = { 100, 200 };
    record_callback({ m_writer, 48000, 2 }, std::span<std::int16_t const>(block));
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(file_data().size(), 4u);
}

TEST_F(RecordCallback, HandsBlocksToTheLiveWorkerWithoutAnAllocationEach)
{
    store();
    // 10 ms blocks of the formats and channel counts a microphone offers.
    std::vector<float> const stereo_float(960, 0.25F);
    // At 48000 Hz, 10 ms is 480 frames: 480 samples in mono and 960 interleaved in stereo. Each
    // case therefore ends as 480 mono samples.
    std::vector<std::int16_t> const mono_i16(480, 1000);
    std::vector<std::int32_t> const stereo_i32(960, 1 << 20);
    struct Case {
        char const* what;
        platform::SampleBlock block;
        std::uint16_t channels;
    };
    Case const cases[] = {
        { "stereo float", std::span<float const>(stereo_float), 2 },
        { "mono 16-bit", std::span<std::int16_t const>(mono_i16), 1 },
        { "stereo 32-bit", std::span<std::int32_t const>(stereo_i32), 2 },
    };
    // One allocation per block would make at least 1000, far above the limit of fewer than 100
    // that is checked below.
    constexpr std::size_t BLOCKS = 1000;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer remains the fixture's stereo one in each case; the channel count here only
        // steers the mix.
        CaptureContext const context { m_writer, 48000, c.channels };
        std::size_t allocations = 0;
        {
            // The scope ends the counting before the assertions and received() make allocations of
            // their own.
            AllocationCount count;
            for (std::size_t i = 0; i < BLOCKS; ++i)
                record_callback(context, c.block);
            allocations = count.value();
        }
        // Nobody reads the queue here, so its buffer and the file's grow: by doubling, a few
        // dozen times in all, never once a block.
        EXPECT_LT(allocations, BLOCKS / 10);
        // Draining the queue also keeps this case's blocks out of the next case's count.
        auto const blocks = received();
        ASSERT_EQ(blocks.size(), BLOCKS);
        EXPECT_EQ(blocks.back().samples.size(), 480u);
    }
}

TEST(MicLevel, IsTheBlocksGainedRmsAndPeakClampedAndWrittenShortest)
{
    struct Case {
        std::vector<float> block;
        float level;
        float peak;
    };
    // The gain applies to the level only: 0.9 and -0.9 have an RMS of 0.9, which becomes 1.08 and
    // is clamped to 1.0, while the peak stays at 0.9.
    Case const cases[] = {
        { { 0, 0, 0 }, 0.0F, 0.0F },
        { { 0.5F, 0.5F, 0.5F, 0.5F }, 0.6F, 0.5F },
        { { 0.9F, -0.9F }, 1.0F, 0.9F },
        { { 1.5F }, 1.0F, 1.0F },
    };
    for (auto const& c : cases) {
        auto level = mic_level_of(c.block);
        ASSERT_TRUE(level);
        // The root and the gain both round, so the comparison allows a few units in the last
        // place.
        EXPECT_FLOAT_EQ(level->level, c.level);
        EXPECT_FLOAT_EQ(level->peak, c.peak);
    }
    EXPECT_FALSE(mic_level_of({}));
    EXPECT_EQ((MicLevel { 0.6F, 0.5F }).to_json().dump(), R"({"level":0.6,"peak":0.5})");
}

TEST(MicLevel, AnEventIsSentAtMostEvery40MsFromTheBlockThatTriggersIt)
{
    fixtures::EventRecorder events;
    LastEmit last;
    std::vector<float> const loud(480, 0.5F);
    std::vector<float> const quiet(480, 0.0F);
    emit_mic_level(events.app(), {}, last);      // Empty: nothing, and the clock is not touched.
    emit_mic_level(events.app(), loud, last);    // The first block is reported at once.
    emit_mic_level(events.app(), quiet, last);   // Within 40 ms: dropped.
    // The extra 5 ms puts the next call clearly past the interval.
    std::this_thread::sleep_for(MIC_LEVEL_INTERVAL + std::chrono::milliseconds(5));
    emit_mic_level(events.app(), quiet, last);
    // Four calls leave two events: the empty block and the one inside the interval add none.
    EXPECT_EQ(events.lines(), (std::vector<std::string> { R"(mic-level {"level":0.6,"peak":0.5})", R"(mic-level {"level":0.0,"peak":0.0})" }));
}

} // namespace
