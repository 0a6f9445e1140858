// transcription/audio_io/ffmpeg_library.cpp
#include "transcription/audio_io/ffmpeg_library.h"

namespace quill::audio {

namespace {

void fill(SymbolResolver& resolve, FfmpegApi& table) { QUILL_FFMPEG_FUNCTIONS(QUILL_RESOLVE_ENTRY) }
// FFmpeg's own messages would go to standard error; every outcome reaches the caller as our text.
void prepare(FfmpegApi const& table) { table.av_log_set_level(AV_LOG_QUIET); }
OnDemandLibraries<FfmpegApi> g_ffmpeg("the MP3, M4A and AAC decoder", { QUILL_FFMPEG_SONAMES }, fill, prepare);

} // namespace

Result<FfmpegApi const*> ffmpeg_api() { return g_ffmpeg.table(); }

FfmpegApi const& ffmpeg() { return g_ffmpeg.loaded(); }

} // namespace quill::audio
