// transcription/recognizer.cpp: the once-only cell RECOGNIZER.
//
// States: empty -> being created (the creation mutex is held) -> holding the recognizer.
// A failed creation goes back to empty. The holding state is published through one atomic
// pointer, so the readiness query and the fast path of shared_recognizer take no lock.
#include "transcription/recognizer.h"

#include <atomic>
#include <mutex>

#include "logging/log.h"
#include "transcription/models/model_discovery.h"
#include "transcription/models/model_files.h"

namespace quill::transcription {

namespace {

struct RecognizerCell {
    std::atomic<bool> created { false };
    std::mutex creation;               // Held for the length of one creation.
    SharedRecognizer recognizer;       // Written once, under `creation`, before `created` is set.
};

RecognizerCell RECOGNIZER;

Result<SharedRecognizer> recognizer_lazy_init()
{
    auto const tuning = TuningConfig::from_env();
    auto config = QUILL_TRY(build_recognizer_config(tuning));
    log::info(log::TRANSCRIPTION, "Initializing Sherpa recognizer...");
    auto handle = speech::create_recognizer(config);
    if (!handle)
        return fail("Failed to create Sherpa recognizer: " + handle.error(), ErrorKind::ModelRefused);
    log::info(log::TRANSCRIPTION, "Sherpa recognizer initialized successfully");
    return std::make_shared<RecognizerLock>(Recognizer(std::move(*handle)));
}

} // namespace

Recognizer::Recognizer(speech::RecognizerHandle handle)
    : m_handle(std::move(handle))
{
}

Result<std::string> Recognizer::decode(std::span<float const> samples) const
{
    return speech::decode_chunk(m_handle.get(), RECOGNIZER_SAMPLE_RATE, samples);
}

Result<SharedRecognizer> shared_recognizer()
{
    if (RECOGNIZER.created.load(std::memory_order_acquire))
        return RECOGNIZER.recognizer;
    std::scoped_lock lock(RECOGNIZER.creation);
    if (RECOGNIZER.created.load(std::memory_order_acquire))
        return RECOGNIZER.recognizer;
    RECOGNIZER.recognizer = QUILL_TRY(recognizer_lazy_init());
    RECOGNIZER.created.store(true, std::memory_order_release);
    return RECOGNIZER.recognizer;
}

bool is_recognizer_created() { return RECOGNIZER.created.load(std::memory_order_acquire); }

Result<RecognizerLock::Guard> lock_recognizer(RecognizerLock& lock)
{
    auto guard = lock.lock();
    if (!guard)
        return fail(RECOGNIZER_LOCK_POISONED);
    return std::move(*guard);
}

Result<speech::RecognizerConfig> build_recognizer_config(TuningConfig const& tuning)
{
    auto const paths = QUILL_TRY(models::locate_model());
    if (paths.tokens.has_parent_path())
        log::info(log::TRANSCRIPTION, "Using Sherpa model directory: {}", models::display_path(paths.tokens.parent_path()));
    speech::RecognizerConfig config;
    config.encoder = QUILL_TRY(models::path_to_string(paths.encoder));
    config.decoder = QUILL_TRY(models::path_to_string(paths.decoder));
    config.joiner = QUILL_TRY(models::path_to_string(paths.joiner));
    config.tokens = QUILL_TRY(models::path_to_string(paths.tokens));
    config.decoding_method = "greedy_search";
    config.model_type = "nemo_transducer";
    config.num_threads = tuning.num_threads;
    config.sample_rate = RECOGNIZER_SAMPLE_RATE;
    config.feature_dim = 80;
    return config;
}

} // namespace quill::transcription
