// The recording's WAV file: its header, its sizes, and what a full disk leaves in it.
#include "dictation/wav_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace {

using namespace quill;
using namespace quill::dictation;

std::uint32_t u32_at(std::string const& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::uint16_t u16_at(std::string const& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

int open_new(std::filesystem::path const& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

// Limits the size of files this process writes, as a full disk would; writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, m_old.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_old {};
    sighandler_t m_old_handler {};
};

TEST(WavWriter, WritesA16BitPcmHeaderAndTheFinalSizes)
{
    fixtures::TempDir dir;
    auto writer = WavWriter::create(open_new(dir / "a.wav"), 2, 48000);
    ASSERT_TRUE(writer) << writer.error();
    for (std::int16_t s : { 1, -2, 32767, -32768, 5, 6 })
        ASSERT_TRUE(writer->write_sample(s));
    ASSERT_TRUE(writer->finish());

    auto bytes = fixtures::read_file(dir / "a.wav");
    ASSERT_EQ(bytes.size(), 44u + 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 36u + 12u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16_at(bytes, 20), 1);        // PCM
    EXPECT_EQ(u16_at(bytes, 22), 2);        // channels
    EXPECT_EQ(u32_at(bytes, 24), 48000u);   // rate
    EXPECT_EQ(u32_at(bytes, 28), 192000u);  // byte rate
    EXPECT_EQ(u16_at(bytes, 32), 4);        // block align
    EXPECT_EQ(u16_at(bytes, 34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 12u);
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(bytes, 48)), 32767);
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(bytes, 50)), -32768);
    EXPECT_FALSE(writer->finish());   // Once only.
}

TEST(WavWriter, AWriterDroppedUnfinishedStillCompletesItsHeader)
{
    fixtures::TempDir dir;
    {
        auto writer = WavWriter::create(open_new(dir / "b.wav"), 1, 16000);
        ASSERT_TRUE(writer);
        for (int i = 0; i < 10000; ++i)   // More than one buffer.
            ASSERT_TRUE(writer->write_sample(static_cast<std::int16_t>(i)));
    }
    auto bytes = fixtures::read_file(dir / "b.wav");
    ASSERT_EQ(bytes.size(), 44u + 20000u);
    EXPECT_EQ(u32_at(bytes, 40), 20000u);
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(bytes, 44 + 2 * 9999)), 9999);
}

TEST(WavWriter, AfterTheFirstFailedWriteItWritesNothingMoreAndKeepsWholeFrames)
{
    fixtures::TempDir dir;
    auto writer = WavWriter::create(open_new(dir / "c.wav"), 2, 16000);
    ASSERT_TRUE(writer);
    std::size_t accepted = 0;
    {
        // Room for the header and one and a half buffers: the second buffer's flush fails.
        FileSizeLimit limit(44 + WAV_BUFFER_BYTES + WAV_BUFFER_BYTES / 2);
        for (int i = 0; i < 20000; ++i) {
            if (!writer->write_sample(static_cast<std::int16_t>(i % 7)))
                break;
            ++accepted;
        }
        EXPECT_TRUE(writer->write_failed());
        EXPECT_FALSE(writer->write_sample(1));   // Refused at once: a later sample would shift the channels.
    }
    EXPECT_EQ(accepted, 2 * WAV_BUFFER_BYTES / 2 - 1);
    EXPECT_TRUE(writer->finish());   // The header still tells the truth about what reached the file.
    auto bytes = fixtures::read_file(dir / "c.wav");
    EXPECT_EQ(u32_at(bytes, 40), WAV_BUFFER_BYTES);
    EXPECT_EQ(bytes.size(), 44 + WAV_BUFFER_BYTES);
    EXPECT_EQ(u32_at(bytes, 40) % 4, 0u);
}

TEST(WavWriter, FinishingFailsWhenTheLastBufferCannotBeWritten)
{
    fixtures::TempDir dir;
    auto writer = WavWriter::create(open_new(dir / "d.wav"), 1, 16000);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(writer->write_sample(1));
    FileSizeLimit limit(44);
    auto finished = writer->finish();
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().find("(os error 27)"), std::string::npos) << finished.error();   // EFBIG
}

} // namespace
