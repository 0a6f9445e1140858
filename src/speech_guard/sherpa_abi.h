// speech_guard/sherpa_abi.h: our declarations of the speech library's binary interface (1.13.8).
//
// The library ships no header, so these structures are written from its measured layout on x86_64.
// Every member is pinned with a static_assert: a library version whose configuration grows would be
// read past the end of our structure, so a layout change must fail the build, not crash the program.
// Only the speech guard includes this file; the rest of the program never sees a library type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::sherpa {

// Opaque handles; the program only ever holds pointers to them.
struct OfflineRecognizer;
struct OfflineStream;
struct VoiceActivityDetector;

// Two 4-byte members without padding, so the model settings that follow in OfflineRecognizerConfig
// start at offset 8.
struct FeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

// As in the other configurations, text is held as bare pointers. The structure neither copies nor
// frees it, so the strings must stay alive for as long as the library reads them through it.
struct OfflineTransducerModelConfig {
    char const* encoder;
    char const* decoder;
    char const* joiner;
};

struct OfflineWhisperModelConfig {
    char const* encoder;
    char const* decoder;
    char const* language;
    char const* task;
    // Three 4-byte members follow four pointers: they take bytes 32 to 44, and 4 bytes of tail
    // padding bring the size to 48.
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};

struct OfflineSenseVoiceModelConfig {
    char const* model;
    char const* language;
    // Ends at byte 20; the size is rounded up to 24 because the pointers need 8-byte alignment.
    std::int32_t use_itn;
};

struct OfflineMoonshineModelConfig {
    char const* preprocessor;
    char const* encoder;
    char const* uncached_decoder;
    char const* cached_decoder;
    char const* merged_decoder;
};

struct OfflineEncoderDecoderConfig {
    char const* encoder;
    char const* decoder;
};

struct OfflineCanaryModelConfig {
    char const* encoder;
    char const* decoder;
    char const* src_lang;
    char const* tgt_lang;
    std::int32_t use_pnc;
};

// Pointers and 4-byte numbers are mixed here, so the order of the members decides where padding
// falls. Moving one shifts the offsets of those after it.
struct OfflineFunAsrNanoModelConfig {
    char const* encoder_adaptor;
    char const* llm;
    char const* embedding;
    char const* tokenizer;
    char const* system_prompt;
    char const* user_prompt;
    // This and the next three members fill bytes 48 to 64 exactly, so language follows without a
    // gap.
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    char const* language;
    // Takes bytes 72 to 76, then 4 bytes of padding align hotwords to 80.
    std::int32_t itn;
    char const* hotwords;
};

struct OfflineQwen3AsrModelConfig {
    char const* conv_frontend;
    char const* encoder;
    char const* decoder;
    char const* tokenizer;
    std::int32_t max_total_len;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    // The fifth 4-byte member in a row ends at 52, so hotwords moves up to 56.
    std::int32_t seed;
    char const* hotwords;
};

struct OfflineCohereTranscribeModelConfig {
    char const* encoder;
    char const* decoder;
    char const* language;
    // The two flags share one 8-byte slot, which leaves this structure without any padding.
    std::int32_t use_punct;
    std::int32_t use_itn;
};

// The model families the program does not use, each a single model path.
struct OfflineSingleModelConfig {
    // A structure with one pointer has the size and alignment of the pointer itself, so each such
    // member takes 8 bytes, just like the plain telespeech_ctc pointer in OfflineModelConfig.
    char const* model;
};

// Holds the settings of every model family side by side, not in a union, so each family keeps its
// place whether it is used or not. Resizing one nested structure moves everything behind it.
struct OfflineModelConfig {
    OfflineTransducerModelConfig transducer;
    OfflineSingleModelConfig paraformer;
    OfflineSingleModelConfig nemo_ctc;
    OfflineWhisperModelConfig whisper;
    OfflineSingleModelConfig tdnn;
    char const* tokens;
    // Shares the 8 bytes from 104 to 112 with debug, so provider follows without padding.
    std::int32_t num_threads;
    std::int32_t debug;
    char const* provider;
    char const* model_type;
    char const* modeling_unit;
    char const* bpe_vocab;
    char const* telespeech_ctc;
    OfflineSenseVoiceModelConfig sense_voice;
    OfflineMoonshineModelConfig moonshine;
    OfflineEncoderDecoderConfig fire_red_asr;
    OfflineSingleModelConfig dolphin;
    OfflineSingleModelConfig zipformer_ctc;
    OfflineCanaryModelConfig canary;
    OfflineSingleModelConfig wenet_ctc;
    OfflineSingleModelConfig omnilingual;
    OfflineSingleModelConfig medasr;
    OfflineFunAsrNanoModelConfig funasr_nano;
    OfflineSingleModelConfig fire_red_asr_ctc;
    OfflineQwen3AsrModelConfig qwen3_asr;
    OfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct OfflineLmConfig {
    char const* model;
    // Followed by 4 bytes of tail padding, which makes the size 16 rather than 12.
    float scale;
};

struct HomophoneReplacerConfig {
    char const* dict_dir;
    char const* lexicon;
    char const* rule_fsts;
};

// The structure handed to guard_create_offline_recognizer. It contains the nested configurations
// by value, so one pointer gives the library all of them.
struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    OfflineLmConfig lm_config;
    char const* decoding_method;
    // Starts at 536 and is followed by 4 unused bytes, because the next pointer has to start at
    // 544. The floats hotwords_score and blank_penalty leave the same gap behind them.
    std::int32_t max_active_paths;
    char const* hotwords_file;
    float hotwords_score;
    char const* rule_fsts;
    char const* rule_fars;
    float blank_penalty;
    HomophoneReplacerConfig hr;
};

// Allocated by the library; only the leading text member is read, so only a prefix is declared.
struct OfflineRecognizerResult {
    // Since the library's own object may be longer, sizeof of this type is not its real size: use
    // it through the library's pointer, and do not copy it by value or step through an array of
    // it.
    char const* text;
};

// One pointer and five 4-byte members make 28 bytes, rounded up to 32. VadModelConfig contains
// this structure twice, so a change here moves its members and its size as well.
struct SileroVadModelConfig {
    char const* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    std::int32_t window_size;
    float max_speech_duration;
};

struct VadModelConfig {
    SileroVadModelConfig silero_vad;
    std::int32_t sample_rate;
    std::int32_t num_threads;
    char const* provider;
    // Ends at byte 52; the nested structure after it begins with a pointer and therefore starts at
    // 56.
    std::int32_t debug;
    SileroVadModelConfig ten_vad;   // Same shape as the Silero member; unused, all zero.
};

// Allocated by the library, 24 bytes.
struct SpeechSegment {
    // Followed by 4 bytes of padding, so that the pointer after it starts at 8.
    std::int32_t start;
    float const* samples;
    std::int32_t n;
};

// The stringized names become the message of a failed assertion, for example
// "FeatureConfig.sample_rate", which names the member that moved.
#define QUILL_PIN(type, member, offset) static_assert(offsetof(type, member) == (offset), #type "." #member)

// With 4-byte pointers most numbers below would fail one by one; this assertion states the common
// cause.
static_assert(sizeof(void*) == 8, "The layouts below are those of x86_64");

// The sizes catch what the offsets cannot: a pointer appended to FeatureConfig would leave both of
// its offsets alone but raise its size from 8 to 16.
static_assert(sizeof(FeatureConfig) == 8);
static_assert(sizeof(OfflineTransducerModelConfig) == 24);
static_assert(sizeof(OfflineWhisperModelConfig) == 48);
static_assert(sizeof(OfflineSenseVoiceModelConfig) == 24);
static_assert(sizeof(OfflineMoonshineModelConfig) == 40);
static_assert(sizeof(OfflineEncoderDecoderConfig) == 16);
static_assert(sizeof(OfflineCanaryModelConfig) == 40);
// Six pointers (48), four 4-byte numbers (16), a pointer (8), a padded flag (8) and a last pointer
// (8) give 88.
static_assert(sizeof(OfflineFunAsrNanoModelConfig) == 88);
static_assert(sizeof(OfflineQwen3AsrModelConfig) == 64);
static_assert(sizeof(OfflineCohereTranscribeModelConfig) == 32);
// The last member starts at 472 and takes 32 bytes, which gives 504 with no tail padding.
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(sizeof(OfflineLmConfig) == 16);
static_assert(sizeof(HomophoneReplacerConfig) == 24);
// 8 for the features, 504 for the models and 16 for the language model reach 528; the remaining 80
// bytes include three 4-byte gaps and end with the 24-byte nested structure.
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(sizeof(SileroVadModelConfig) == 32);
// 32 for the first nested structure, 8 for two numbers, 8 for a pointer, 8 for debug with its
// padding and 32 for the second nested structure.
static_assert(sizeof(VadModelConfig) == 88);
static_assert(sizeof(SpeechSegment) == 24);

QUILL_PIN(FeatureConfig, sample_rate, 0);
QUILL_PIN(FeatureConfig, feature_dim, 4);

QUILL_PIN(OfflineTransducerModelConfig, encoder, 0);
QUILL_PIN(OfflineTransducerModelConfig, decoder, 8);
QUILL_PIN(OfflineTransducerModelConfig, joiner, 16);

QUILL_PIN(OfflineWhisperModelConfig, encoder, 0);
QUILL_PIN(OfflineWhisperModelConfig, decoder, 8);
QUILL_PIN(OfflineWhisperModelConfig, language, 16);
QUILL_PIN(OfflineWhisperModelConfig, task, 24);
QUILL_PIN(OfflineWhisperModelConfig, tail_paddings, 32);
QUILL_PIN(OfflineWhisperModelConfig, enable_token_timestamps, 36);
QUILL_PIN(OfflineWhisperModelConfig, enable_segment_timestamps, 40);

QUILL_PIN(OfflineSenseVoiceModelConfig, model, 0);
QUILL_PIN(OfflineSenseVoiceModelConfig, language, 8);
QUILL_PIN(OfflineSenseVoiceModelConfig, use_itn, 16);

QUILL_PIN(OfflineMoonshineModelConfig, preprocessor, 0);
QUILL_PIN(OfflineMoonshineModelConfig, encoder, 8);
QUILL_PIN(OfflineMoonshineModelConfig, uncached_decoder, 16);
QUILL_PIN(OfflineMoonshineModelConfig, cached_decoder, 24);
QUILL_PIN(OfflineMoonshineModelConfig, merged_decoder, 32);

QUILL_PIN(OfflineEncoderDecoderConfig, encoder, 0);
QUILL_PIN(OfflineEncoderDecoderConfig, decoder, 8);

QUILL_PIN(OfflineCanaryModelConfig, encoder, 0);
QUILL_PIN(OfflineCanaryModelConfig, decoder, 8);
QUILL_PIN(OfflineCanaryModelConfig, src_lang, 16);
QUILL_PIN(OfflineCanaryModelConfig, tgt_lang, 24);
QUILL_PIN(OfflineCanaryModelConfig, use_pnc, 32);

QUILL_PIN(OfflineFunAsrNanoModelConfig, encoder_adaptor, 0);
QUILL_PIN(OfflineFunAsrNanoModelConfig, llm, 8);
QUILL_PIN(OfflineFunAsrNanoModelConfig, embedding, 16);
QUILL_PIN(OfflineFunAsrNanoModelConfig, tokenizer, 24);
QUILL_PIN(OfflineFunAsrNanoModelConfig, system_prompt, 32);
QUILL_PIN(OfflineFunAsrNanoModelConfig, user_prompt, 40);
QUILL_PIN(OfflineFunAsrNanoModelConfig, max_new_tokens, 48);
QUILL_PIN(OfflineFunAsrNanoModelConfig, temperature, 52);
QUILL_PIN(OfflineFunAsrNanoModelConfig, top_p, 56);
QUILL_PIN(OfflineFunAsrNanoModelConfig, seed, 60);
QUILL_PIN(OfflineFunAsrNanoModelConfig, language, 64);
QUILL_PIN(OfflineFunAsrNanoModelConfig, itn, 72);
QUILL_PIN(OfflineFunAsrNanoModelConfig, hotwords, 80);

QUILL_PIN(OfflineQwen3AsrModelConfig, conv_frontend, 0);
QUILL_PIN(OfflineQwen3AsrModelConfig, encoder, 8);
QUILL_PIN(OfflineQwen3AsrModelConfig, decoder, 16);
QUILL_PIN(OfflineQwen3AsrModelConfig, tokenizer, 24);
QUILL_PIN(OfflineQwen3AsrModelConfig, max_total_len, 32);
QUILL_PIN(OfflineQwen3AsrModelConfig, max_new_tokens, 36);
QUILL_PIN(OfflineQwen3AsrModelConfig, temperature, 40);
QUILL_PIN(OfflineQwen3AsrModelConfig, top_p, 44);
QUILL_PIN(OfflineQwen3AsrModelConfig, seed, 48);
QUILL_PIN(OfflineQwen3AsrModelConfig, hotwords, 56);

QUILL_PIN(OfflineCohereTranscribeModelConfig, encoder, 0);
QUILL_PIN(OfflineCohereTranscribeModelConfig, decoder, 8);
QUILL_PIN(OfflineCohereTranscribeModelConfig, language, 16);
QUILL_PIN(OfflineCohereTranscribeModelConfig, use_punct, 24);
QUILL_PIN(OfflineCohereTranscribeModelConfig, use_itn, 28);

// Each offset is the previous one plus that member's size: transducer takes 24, so paraformer
// starts at 24 and nemo_ctc at 32. A wrong size in one nested structure therefore shows up in the
// pins after it.
QUILL_PIN(OfflineModelConfig, transducer, 0);
QUILL_PIN(OfflineModelConfig, paraformer, 24);
QUILL_PIN(OfflineModelConfig, nemo_ctc, 32);
QUILL_PIN(OfflineModelConfig, whisper, 40);
QUILL_PIN(OfflineModelConfig, tdnn, 88);
QUILL_PIN(OfflineModelConfig, tokens, 96);
QUILL_PIN(OfflineModelConfig, num_threads, 104);
QUILL_PIN(OfflineModelConfig, debug, 108);
QUILL_PIN(OfflineModelConfig, provider, 112);
QUILL_PIN(OfflineModelConfig, model_type, 120);
QUILL_PIN(OfflineModelConfig, modeling_unit, 128);
QUILL_PIN(OfflineModelConfig, bpe_vocab, 136);
QUILL_PIN(OfflineModelConfig, telespeech_ctc, 144);
QUILL_PIN(OfflineModelConfig, sense_voice, 152);
QUILL_PIN(OfflineModelConfig, moonshine, 176);
QUILL_PIN(OfflineModelConfig, fire_red_asr, 216);
QUILL_PIN(OfflineModelConfig, dolphin, 232);
QUILL_PIN(OfflineModelConfig, zipformer_ctc, 240);
QUILL_PIN(OfflineModelConfig, canary, 248);
QUILL_PIN(OfflineModelConfig, wenet_ctc, 288);
QUILL_PIN(OfflineModelConfig, omnilingual, 296);
QUILL_PIN(OfflineModelConfig, medasr, 304);
QUILL_PIN(OfflineModelConfig, funasr_nano, 312);
// The 88 bytes of funasr_nano lead from 312 to 400.
QUILL_PIN(OfflineModelConfig, fire_red_asr_ctc, 400);
QUILL_PIN(OfflineModelConfig, qwen3_asr, 408);
QUILL_PIN(OfflineModelConfig, cohere_transcribe, 472);

QUILL_PIN(OfflineLmConfig, model, 0);
QUILL_PIN(OfflineLmConfig, scale, 8);

QUILL_PIN(HomophoneReplacerConfig, dict_dir, 0);
QUILL_PIN(HomophoneReplacerConfig, lexicon, 8);
QUILL_PIN(HomophoneReplacerConfig, rule_fsts, 16);

QUILL_PIN(OfflineRecognizerConfig, feat_config, 0);
QUILL_PIN(OfflineRecognizerConfig, model_config, 8);
// The model settings start at 8 and take 504 bytes, hence 512.
QUILL_PIN(OfflineRecognizerConfig, lm_config, 512);
QUILL_PIN(OfflineRecognizerConfig, decoding_method, 528);
QUILL_PIN(OfflineRecognizerConfig, max_active_paths, 536);
QUILL_PIN(OfflineRecognizerConfig, hotwords_file, 544);
QUILL_PIN(OfflineRecognizerConfig, hotwords_score, 552);
QUILL_PIN(OfflineRecognizerConfig, rule_fsts, 560);
QUILL_PIN(OfflineRecognizerConfig, rule_fars, 568);
QUILL_PIN(OfflineRecognizerConfig, blank_penalty, 576);
QUILL_PIN(OfflineRecognizerConfig, hr, 584);

// The only check on this type; it has no size assertion because just its beginning is declared.
QUILL_PIN(OfflineRecognizerResult, text, 0);

QUILL_PIN(SileroVadModelConfig, model, 0);
QUILL_PIN(SileroVadModelConfig, threshold, 8);
QUILL_PIN(SileroVadModelConfig, min_silence_duration, 12);
QUILL_PIN(SileroVadModelConfig, min_speech_duration, 16);
QUILL_PIN(SileroVadModelConfig, window_size, 20);
QUILL_PIN(SileroVadModelConfig, max_speech_duration, 24);

QUILL_PIN(VadModelConfig, silero_vad, 0);
QUILL_PIN(VadModelConfig, sample_rate, 32);
QUILL_PIN(VadModelConfig, num_threads, 36);
QUILL_PIN(VadModelConfig, provider, 40);
QUILL_PIN(VadModelConfig, debug, 48);
QUILL_PIN(VadModelConfig, ten_vad, 56);

QUILL_PIN(SpeechSegment, start, 0);
QUILL_PIN(SpeechSegment, samples, 8);
QUILL_PIN(SpeechSegment, n, 16);

#undef QUILL_PIN

// The sixteen library functions, as the function table holds them.
struct Api {
    // The signatures must match the library's exactly: a call through a pointer of the wrong type
    // still compiles, but passes its arguments wrongly.
    OfflineRecognizer const* (*create_offline_recognizer)(OfflineRecognizerConfig const*);
    // What the library creates goes back through its matching destroy function, not through free
    // or delete, since the library allocated it.
    void (*destroy_offline_recognizer)(OfflineRecognizer const*);
    OfflineStream const* (*create_offline_stream)(OfflineRecognizer const*);
    void (*destroy_offline_stream)(OfflineStream const*);
    void (*accept_waveform_offline)(OfflineStream const*, std::int32_t sample_rate, float const* samples, std::int32_t n);
    // Takes the recognizer and the stream created from it. It returns nothing; the text is fetched
    // from the stream afterwards with get_offline_stream_result.
    void (*decode_offline_stream)(OfflineRecognizer const*, OfflineStream const*);
    OfflineRecognizerResult const* (*get_offline_stream_result)(OfflineStream const*);
    void (*destroy_offline_recognizer_result)(OfflineRecognizerResult const*);
    // The buffer length is a float: the library reads it from a floating-point register.
    VoiceActivityDetector const* (*create_voice_activity_detector)(VadModelConfig const*, float buffer_size_in_seconds);
    void (*destroy_voice_activity_detector)(VoiceActivityDetector const*);
    void (*vad_accept_waveform)(VoiceActivityDetector const*, float const* samples, std::int32_t n);
    // Returns a number rather than a handle or nothing. This function and the five destroy
    // functions have no counterpart in guard.h; the other ten entries are called through a guard.
    std::int32_t (*vad_empty)(VoiceActivityDetector const*);
    // The returned segment is released with destroy_speech_segment; vad_pop is a separate call
    // that takes the detector, not the segment.
    SpeechSegment const* (*vad_front)(VoiceActivityDetector const*);
    void (*vad_pop)(VoiceActivityDetector const*);
    void (*vad_flush)(VoiceActivityDetector const*);
    void (*destroy_speech_segment)(SpeechSegment const*);
};

} // namespace quill::sherpa
