// bench/bare_speech.h: the speech library called directly, as the reference of the benchmarks.
#pragma once

#include <filesystem>
#include <string>

#include "speech_guard/sherpa_abi.h"

namespace quill::bench {

// A recognizer for the test model's files in `model`, configured by hand, with `threads` inference
// threads (give it the thread count of the recognizer it is compared with).
inline sherpa::OfflineRecognizer const* bare_create(sherpa::Api const& api, std::filesystem::path const& model, int threads = 1)
{
    std::string const encoder = model / "encoder.int8.onnx";
    std::string const decoder = model / "decoder.int8.onnx";
    std::string const joiner = model / "joiner.int8.onnx";
    std::string const tokens = model / "tokens.txt";
    sherpa::OfflineRecognizerConfig config {};
    config.feat_config = { 16000, 80 };
    config.model_config.transducer = { encoder.c_str(), decoder.c_str(), joiner.c_str() };
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = threads;
    config.model_config.provider = "cpu";
    config.model_config.model_type = "nemo_transducer";
    config.model_config.modeling_unit = "";
    config.model_config.bpe_vocab = "";
    config.decoding_method = "greedy_search";
    config.hotwords_file = "";
    return api.create_offline_recognizer(&config);
}

} // namespace quill::bench
