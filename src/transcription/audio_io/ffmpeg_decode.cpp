// transcription/audio_io/ffmpeg_decode.cpp: the MP3, M4A and AAC path of decode_audio_file.
//
// FFmpeg demuxes and decodes; we mix each decoded frame to mono and resample it to 16 kHz as it
// arrives (MonoCollector), by the frame's own channel count and rate, so that frames whose
// parameters differ from what the track declared (HE-AAC with SBR or PS, streams that change
// mid-file) still give the right length and speed, and only the 16 kHz result is held in memory. The library sees the file only through our read and seek callbacks, may only use the
// containers and codecs named below, and may not open any other file or address (a container can
// name external references).
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"
#include "transcription/audio_io/decode_steps.h"
#include "transcription/audio_io/ffmpeg_library.h"
#include "transcription/audio_io/frame_to_mono.h"
#include "transcription/audio_io/sample_conversion.h"

namespace quill::audio {

namespace {

constexpr int READ_AHEAD_BYTES = 65'536;

// Containers and codecs that the import takes; anything else is refused before FFmpeg parses it.
constexpr std::string_view ALLOWED_DEMUXERS[] = { "mp3", "aac", "mov,mp4,m4a,3gp,3g2,mj2" };
constexpr AVCodecID ALLOWED_CODECS[] = { AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_MP1, AV_CODEC_ID_AAC,
    AV_CODEC_ID_ALAC };

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return text;
}

// A failed read or seek carries the system's error: its text is the system's, as for a WAV file.
std::string io_or_library_error_text(int code)
{
    bool const system_error = code < 0 && code > -4096;   // FFmpeg's own codes are four-letter tags
    return system_error ? os_error_text(-code) : av_error_text(code);
}

bool is_unsupported(int code) { return code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS); }

// --- The file as FFmpeg's input ----------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int read_callback(void* opaque, std::uint8_t* buffer, int size)
{
    auto const got = std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(opaque));
    if (got == 0)
        return std::ferror(static_cast<std::FILE*>(opaque)) ? AVERROR(errno) : AVERROR_EOF;
    return static_cast<int>(got);
}

std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence)
{
    auto* file = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        auto const here = ftello(file);
        if (fseeko(file, 0, SEEK_END) != 0)
            return AVERROR(errno);
        auto const size = ftello(file);
        fseeko(file, here, SEEK_SET);
        return size;
    }
    if (fseeko(file, offset, whence & ~AVSEEK_FORCE) != 0)
        return AVERROR(errno);
    return ftello(file);
}

int refuse_nested_open(AVFormatContext*, AVIOContext**, char const*, int, AVDictionary**) { return AVERROR(EPERM); }

struct IoDeleter {
    void operator()(AVIOContext* io) const noexcept
    {
        if (io)
            ffmpeg().av_freep(static_cast<void*>(&io->buffer));
        ffmpeg().avio_context_free(&io);
    }
};
struct InputDeleter {
    void operator()(AVFormatContext* context) const noexcept { ffmpeg().avformat_close_input(&context); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* context) const noexcept { ffmpeg().avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { ffmpeg().av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept { ffmpeg().av_frame_free(&frame); }
};
using Io = std::unique_ptr<AVIOContext, IoDeleter>;
using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// Declared in this order so that the container goes before the reader it reads through, and the
// reader before the file.
struct OpenInput {
    File file;
    Io io;
    Input input;
};

// --- Opening and probing ------------------------------------------------------------

// The message of a failure while the container is probed or its header read. ended tells that
// the reader had reached the end of the file: a header that is cut off is a truncated file, not
// a malformed one (an M4A whose index was never written ends like that).
std::string probe_error(std::filesystem::path const& path, int code, bool ended)
{
    bool const malformed = code == AVERROR_INVALIDDATA || code == AVERROR(EINVAL);
    if (code == AVERROR_EOF || (code == AVERROR_INVALIDDATA && ended))
        return corrupt_audio_error(path, "The file appears to be truncated.");
    if (malformed)
        return corrupt_audio_error(path,
            fmt::format("The container metadata could not be decoded: {}.", av_error_text(code)));
    if (is_unsupported(code))
        return unsupported_codec_error(path,
            fmt::format("The decoder does not support this feature: {}.", av_error_text(code)));
    if (code == AVERROR(ENOMEM))
        return unsupported_codec_error(path,
            fmt::format("Decoder limits were reached while probing: {}.", av_error_text(code)));
    return "Failed to probe audio file: " + io_or_library_error_text(code);
}

Result<OpenInput> open_input(std::filesystem::path const& path, std::string const& extension)
{
    OpenInput open;
    open.file.reset(std::fopen(path.c_str(), "rb"));
    if (!open.file)
        return fail("Failed to open audio file: " + os_error_text(errno));

    auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(READ_AHEAD_BYTES));
    if (!buffer)
        return fail(probe_error(path, AVERROR(ENOMEM), false));
    open.io.reset(ffmpeg().avio_alloc_context(buffer, READ_AHEAD_BYTES, 0, open.file.get(), read_callback, nullptr,
        seek_callback));
    if (!open.io) {
        ffmpeg().av_free(buffer);
        return fail(probe_error(path, AVERROR(ENOMEM), false));
    }

    // The probe's hint is the extension as written; only its container formats are taken.
    std::string const hint = "input." + extension;
    AVInputFormat const* format = nullptr;
    if (int const code = ffmpeg().av_probe_input_buffer2(open.io.get(), &format, hint.c_str(), nullptr, 0, 0); code < 0) {
        if (code == AVERROR_INVALIDDATA && ffmpeg().avio_size(open.io.get()) > 0)
            return fail(unsupported_codec_error(path,
                "The decoder does not support this feature: no supported container format was recognised."));
        return fail(probe_error(path, code == AVERROR_INVALIDDATA ? AVERROR_EOF : code, true));
    }
    if (ffmpeg().avio_size(open.io.get()) == 0)
        return fail(probe_error(path, AVERROR_EOF, true));
    if (std::find(std::begin(ALLOWED_DEMUXERS), std::end(ALLOWED_DEMUXERS), format->name) == std::end(ALLOWED_DEMUXERS))
        return fail(unsupported_codec_error(path,
            fmt::format("The decoder does not support this feature: container format {}.", format->name)));

    AVFormatContext* context = ffmpeg().avformat_alloc_context();
    if (!context)
        return fail(probe_error(path, AVERROR(ENOMEM), false));
    context->pb = open.io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuse_nested_open;
    // On failure avformat_open_input frees the context itself.
    if (int const code = ffmpeg().avformat_open_input(&context, hint.c_str(), format, nullptr); code < 0)
        return fail(probe_error(path, code, ffmpeg().avio_feof(open.io.get()) != 0));
    open.input.reset(context);
    if (int const code = ffmpeg().avformat_find_stream_info(context, nullptr); code < 0)
        return fail(probe_error(path, code, ffmpeg().avio_feof(open.io.get()) != 0));
    return open;
}

// --- The track and its decoder ---------------------------------------------------------

struct Track {
    int index { -1 };
    Codec decoder;
    std::uint32_t sample_rate { 0 };
    std::uint16_t channels { 1 };
};

// The container's default audio track: the first one marked default, else the first one. (FFmpeg's
// own stream finder passes over a track that states no sample rate, which must be refused as such.)
int default_audio_track(AVFormatContext const* input)
{
    int first = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream const* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (stream->disposition & AV_DISPOSITION_DEFAULT)
            return static_cast<int>(i);
        if (first < 0)
            first = static_cast<int>(i);
    }
    return first;
}

Result<Track> open_track(std::filesystem::path const& path, AVFormatContext* input)
{
    int const index = default_audio_track(input);
    if (index < 0)
        return fail("No supported audio track found in file");
    AVCodecParameters const* parameters = input->streams[index]->codecpar;
    if (parameters->sample_rate <= 0) {
        // A bare MP3 or ADTS stream states its rate in every frame header, so without one no frame
        // was found at all: random bytes, or a file cut off before its first frame. Only a
        // container can declare a track that states no rate.
        std::string_view const format = input->iformat ? input->iformat->name : "";
        if (format == "mp3" || format == "aac")
            return fail(corrupt_audio_error(path, "No audio frame was found in the file."));
        return fail("Audio stream did not report a sample rate");
    }

    Track track;
    track.index = index;
    track.sample_rate = static_cast<std::uint32_t>(parameters->sample_rate);
    int const channels = parameters->ch_layout.nb_channels;
    track.channels = channels > 0 ? static_cast<std::uint16_t>(std::min(channels, 65535)) : 1;
    int const bits = parameters->bits_per_raw_sample;

    AVCodec const* codec = ffmpeg().avcodec_find_decoder(parameters->codec_id);
    if (!codec || std::find(std::begin(ALLOWED_CODECS), std::end(ALLOWED_CODECS), parameters->codec_id) == std::end(ALLOWED_CODECS))
        return fail(unsupported_codec_error(path,
            fmt::format("The codec is not available in this build: {}.", ffmpeg().avcodec_get_name(parameters->codec_id))));
    track.decoder.reset(ffmpeg().avcodec_alloc_context3(codec));
    if (!track.decoder)
        return fail("Failed to initialize audio decoder: " + av_error_text(AVERROR(ENOMEM)));
    if (int const code = ffmpeg().avcodec_parameters_to_context(track.decoder.get(), parameters); code < 0)
        return fail("Failed to initialize audio decoder: " + av_error_text(code));
    track.decoder->pkt_timebase = input->streams[index]->time_base;
    track.decoder->thread_count = 1;
    if (int const code = ffmpeg().avcodec_open2(track.decoder.get(), codec, nullptr); code < 0)
        return fail("Failed to initialize audio decoder: " + av_error_text(code));

    log::info(log::AUDIO_IO, "Audio file: {}Hz, {} channels, {} bits", track.sample_rate, track.channels,
        bits > 0 ? bits : 0);
    return track;
}

// --- The packet loop ------------------------------------------------------------------

enum class Flow { More, EndOfStream };

std::string decode_error(std::filesystem::path const& path, int code)
{
    if (code == AVERROR_INVALIDDATA)
        return corrupt_audio_error(path,
            fmt::format("The decoder reported malformed stream data: {}.", av_error_text(code)));
    if (is_unsupported(code))
        return unsupported_codec_error(path,
            fmt::format("The codec uses an unsupported feature: {}.", av_error_text(code)));
    return "Failed to decode audio packet: " + io_or_library_error_text(code);
}

// Takes every frame the decoder has ready into collected.
Result<Flow> receive_frames(std::filesystem::path const& path, Track& track, AVFrame* frame, MonoCollector& collected)
{
    for (;;) {
        int const code = ffmpeg().avcodec_receive_frame(track.decoder.get(), frame);
        if (code == AVERROR(EAGAIN))
            return Flow::More;
        if (code == AVERROR_EOF)
            return Flow::EndOfStream;
        if (code < 0)
            return fail(decode_error(path, code));
        auto const rate = frame->sample_rate > 0 ? static_cast<std::uint32_t>(frame->sample_rate) : track.sample_rate;
        QUILL_TRY(collected.append(*frame, rate));
        ffmpeg().av_frame_unref(frame);
    }
}

// True when no packet of the track follows in the file (reading on consumes the packets).
bool is_last_packet(AVFormatContext* input, int track_index, AVPacket* scratch)
{
    for (;;) {
        int const code = ffmpeg().av_read_frame(input, scratch);
        if (code < 0)
            return code == AVERROR_EOF;
        bool const ours = scratch->stream_index == track_index;
        ffmpeg().av_packet_unref(scratch);
        if (ours)
            return false;
    }
}

// The duration the container states, in milliseconds, at most one per byte of the file (16 kHz
// samples at 16 per byte: a header may claim any duration); none when it states none.
std::optional<std::uint64_t> stated_duration_ms(AVFormatContext* input)
{
    if (input->duration <= 0)
        return std::nullopt;
    auto const ms = static_cast<std::uint64_t>(input->duration / (AV_TIME_BASE / 1000));
    return std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(std::max<std::int64_t>(ffmpeg().avio_size(input->pb), 0)));
}

// About how many 16 kHz samples to make room for: what the container states (1 % more), within
// what the limit allows.
std::size_t expected_samples(AVFormatContext* input, DurationLimit const& limit)
{
    auto const stated = stated_duration_ms(input);
    if (!stated)
        return 0;
    auto const samples = static_cast<std::uint64_t>(static_cast<double>(*stated) * 16.0 * 1.01);
    return static_cast<std::size_t>(std::min(samples, limit.max_samples()));
}

Result<MonoCollector> decode_packets(std::filesystem::path const& path, AVFormatContext* input, Track& track,
    CancelTest const& cancelled, DurationLimit const& limit)
{
    Packet packet(ffmpeg().av_packet_alloc());
    Frame frame(ffmpeg().av_frame_alloc());
    if (!packet || !frame)
        return fail("Failed to decode audio packet: " + av_error_text(AVERROR(ENOMEM)));
    MonoCollector collected;
    collected.reserve(expected_samples(input, limit));
    for (;;) {
        if (cancelled && cancelled())
            return fail(import_cancelled_error());
        if (collected.keeps_samples() && collected.result_samples() > limit.max_samples())
            collected.stop_keeping();
        int const code = ffmpeg().av_read_frame(input, packet.get());
        if (code == AVERROR_EOF)
            break;
        if (is_unsupported(code))
            return fail(unsupported_codec_error(path,
                fmt::format("The demuxer hit an unsupported feature: {}.", av_error_text(code))));
        if (code < 0)
            return fail("Failed to read audio packets: " + io_or_library_error_text(code));
        if (packet->stream_index != track.index) {
            ffmpeg().av_packet_unref(packet.get());
            continue;
        }
        int const sent = ffmpeg().avcodec_send_packet(track.decoder.get(), packet.get());
        ffmpeg().av_packet_unref(packet.get());
        if (sent == AVERROR_EOF)
            return collected;
        auto received = sent < 0 && sent != AVERROR(EAGAIN) ? Result<Flow>(fail(decode_error(path, sent)))
                                                              : receive_frames(path, track, frame.get(), collected);
        if (!received) {
            // The last packet of a file that was cut off holds a partial frame: the data ended.
            if (is_last_packet(input, track.index, packet.get()))
                return collected;
            return fail(received.error());
        }
        if (*received == Flow::EndOfStream)
            return collected;
    }
    // The end of the file: whatever the decoder still holds.
    if (int const sent = ffmpeg().avcodec_send_packet(track.decoder.get(), nullptr); sent < 0 && sent != AVERROR_EOF)
        return fail(decode_error(path, sent));
    QUILL_TRY(receive_frames(path, track, frame.get(), collected));
    return collected;
}

} // namespace

Result<DecodedAudio> decode_compressed_file(std::filesystem::path const& path, std::string const& extension,
    CancelTest const& cancelled, DurationLimit const& limit)
{
    QUILL_TRY(ffmpeg_api());
    auto open = QUILL_TRY(open_input(path, extension));
    auto track = QUILL_TRY(open_track(path, open.input.get()));
    auto collected = QUILL_TRY(decode_packets(path, open.input.get(), track, cancelled, limit));
    if (collected.decoded_samples() == 0)
        return fail("Audio file is empty or could not be decoded");
    // Judged on the decoded audio: a header's length can be wrong, a cut-off file's always is.
    QUILL_TRY(limit.check(duration_ms_of(collected.result_samples())));
    return finish_decoding(std::move(collected).finish(), TARGET_SAMPLE_RATE, cancelled, limit);
}

} // namespace quill::audio
