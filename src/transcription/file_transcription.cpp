// transcription/file_transcription.cpp: whole-file and fixed-chunk transcription.
#include "transcription/file_transcription.h"

#include <malloc.h>

#include <chrono>
#include <vector>

#include "common/text.h"
#include "logging/log.h"
#include "transcription/audio_io/audio_decode.h"
#include "transcription/recognizer.h"
#include "transcription/transcript_text.h"
#include "transcription/tuning.h"
#include "transcription/vad_chunker/speech_segmentation.h"

namespace quill::transcription {

namespace {

using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) { return format_duration(Clock::now() - start, 1); }

// Decodes every chunk in order under one hold of the recognizer lock, asking cancelled (when
// given) before each; line_prefix starts each chunk's log line ("Chunk" or "Import chunk").
Result<std::string> decode_chunks(std::vector<std::span<float const>> const& chunks, audio::CancelTest const* cancelled,
    char const* line_prefix)
{
    auto const recognizer = QUILL_TRY(shared_recognizer());
    auto guard = QUILL_TRY(lock_recognizer(*recognizer));
    std::string aggregate;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (cancelled && *cancelled && (*cancelled)())
            return fail(audio::import_cancelled_error());
        auto const started = Clock::now();
        auto const text = QUILL_TRY(guard->decode(chunks[i]));
        log::info(log::TRANSCRIPTION, "{} {} -> {} chars in {}", line_prefix, i + 1, trim_unicode(text).size(), since(started));
        append_with_space(aggregate, text);
    }
    return aggregate;
}

// Gives the allocator's free memory back to the system. The allocator keeps what was freed in its
// arenas for later use; an import's decoding leaves much of it behind, which the program would
// otherwise hold, idle, until the next import. (The samples themselves, far larger than the
// allocator's mapping threshold, go back when their owner frees them.)
void give_back_free_memory()
{
    ::malloc_trim(0);
}

} // namespace

Result<std::string> transcribe_file(std::filesystem::path const& path)
{
    log::info(log::TRANSCRIPTION, "Starting Sherpa-ONNX transcription for: {}", path.string());
    auto const started = Clock::now();
    auto const tuning = TuningConfig::from_env();
    log_tuning_config(tuning);

    auto const audio = QUILL_TRY(audio::decode_audio_file(path, audio::never_cancel));
    if (audio.samples.empty())
        return fail("Audio file is empty");

    auto const segmenting = Clock::now();
    auto const regions = QUILL_TRY(segment_speech(audio.samples, tuning));
    log::info(log::TRANSCRIPTION, "VAD detected {} speech region(s) in {}", regions.size(), since(segmenting));

    // Views into the regions, which live until the decoding is done.
    std::vector<std::span<float const>> chunks;
    std::size_t covered = 0;
    for (auto const& region : regions) {
        for (auto const chunk : split_into_chunks(region, tuning)) {
            covered += chunk.size();
            chunks.push_back(chunk);
        }
    }

    auto aggregate = QUILL_TRY(decode_chunks(chunks, nullptr, "Chunk"));
    if (is_blank(aggregate) && covered < audio.samples.size()) {
        log::warn(log::TRANSCRIPTION, "VAD-selected audio produced no text; retrying the full recording");
        aggregate = QUILL_TRY(transcribe_in_chunks(audio.samples, audio::never_cancel));
    }
    log::info(log::TRANSCRIPTION, "Sherpa transcription complete ({} characters) in {}", aggregate.size(), since(started));
    return aggregate;
}

Result<std::string> transcribe_in_chunks(std::span<float const> samples, audio::CancelTest const& cancelled)
{
    if (samples.empty())
        return fail("Audio file is empty");
    auto const tuning = TuningConfig::from_env();
    // The chunks are views into the caller's samples, so the audio is held once.
    auto text = decode_chunks(split_into_chunks(samples, tuning), &cancelled, "Import chunk");
    give_back_free_memory();
    return text;
}

} // namespace quill::transcription
