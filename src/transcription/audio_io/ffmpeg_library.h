// transcription/audio_io/ffmpeg_library.h: FFmpeg's libavformat, libavcodec and libavutil, loaded on
// the first import of a compressed file, and the table of the functions the decoder calls.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include "common/result.h"
#include "common/shared_library.h"

// Every FFmpeg function the decoder calls; the package's link probe takes the same list.
#define QUILL_FFMPEG_FUNCTIONS(X)                                                                          \
    X(av_malloc) X(av_free) X(av_freep) X(av_strerror) X(av_log_set_level) X(av_frame_alloc) X(av_frame_free) \
    X(av_frame_unref) X(av_sample_fmt_is_planar) X(av_get_packed_sample_fmt) X(av_packet_alloc)             \
    X(av_packet_free) X(av_packet_unref) X(avcodec_find_decoder) X(avcodec_get_name) X(avcodec_alloc_context3) \
    X(avcodec_free_context) X(avcodec_parameters_to_context) X(avcodec_open2) X(avcodec_send_packet)        \
    X(avcodec_receive_frame) X(avio_alloc_context) X(avio_context_free) X(avio_size) X(avio_feof)            \
    X(av_probe_input_buffer2) X(avformat_alloc_context) X(avformat_open_input) X(avformat_find_stream_info)  \
    X(avformat_close_input) X(av_read_frame)

#define QUILL_FFMPEG_SONAMES QUILL_SONAME_LIBAVUTIL, QUILL_SONAME_LIBAVCODEC, QUILL_SONAME_LIBAVFORMAT

namespace quill::audio {

struct FfmpegApi {
    QUILL_FFMPEG_FUNCTIONS(QUILL_TABLE_ENTRY)
};

// The table, FFmpeg loaded by the first call (its log silenced: every outcome reaches the caller
// as our text). Fails with "Could not load the MP3, M4A and AAC decoder: ..." naming the library or
// function that is missing; a later call tries again. Any thread.
Result<FfmpegApi const*> ffmpeg_api();

// The table, for code that holds something FFmpeg made (and so runs after ffmpeg_api succeeded).
FfmpegApi const& ffmpeg();

} // namespace quill::audio
