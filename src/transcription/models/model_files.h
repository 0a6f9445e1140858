// transcription/models/model_files.h: finding the four transducer files inside one folder.
//
// Every file-system error met here counts as "not found in this place"; nothing is logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quill::models {

// The transducer's files; exists only when all four were found.
struct ModelPaths {
    std::filesystem::path encoder;
    std::filesystem::path decoder;
    std::filesystem::path joiner;
    std::filesystem::path tokens;
};

// The path as UTF-8 text, or "Invalid path: {}" with the undecodable bytes replaced.
Result<std::string> path_to_string(std::filesystem::path const& path);

// The path as text for messages, undecodable bytes replaced.
std::string display_path(std::filesystem::path const& path);

// The first regular file directly in folder, in listing order, whose name, lower-cased in ASCII,
// starts with word and ends with ".onnx".
std::optional<std::filesystem::path> find_onnx_file(std::filesystem::path const& folder, std::string_view word);

// The same name rule, depth first through every subfolder (links followed, each folder entered
// once even when links lead back to it).
std::optional<std::filesystem::path> find_onnx_file_recursive(std::filesystem::path const& folder,
    std::string_view word);

// The first entry named "tokens.txt" (any ASCII letter case), depth first like the above.
std::optional<std::filesystem::path> find_tokens_file_recursive(std::filesystem::path const& folder);

// The model files of folder: "tokens.txt" and the three networks directly inside it; in
// development mode, failing that, each of the four sought through its subfolders.
std::optional<ModelPaths> resolve_model_files(std::filesystem::path const& folder);

// What keeps folder from holding a complete model, as resolve_model_files looks: the first of
// "tokens.txt", "encoder*.onnx", "decoder*.onnx" and "joiner*.onnx" not found directly in it
// (its "tokens.txt" when there is no such folder); none when the model there is complete.
std::optional<std::filesystem::path> missing_model_file(std::filesystem::path const& folder);

} // namespace quill::models
