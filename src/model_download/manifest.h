// model_download/manifest.h: the model manifest, the release server's list of model files.
//
// The manifest says which files make up each model, where they are fetched from, how large they
// are, their SHA-256 digests and whether a file is an archive to unpack. Values are checked here
// only for their JSON types: an empty text, a digest of the wrong length or a path that leaves the
// models folder pass the reader; the code that builds paths from them validates them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quill::model_download {

struct ModelFile {
    std::string name;                         // local file name, below the downloads folder too
    std::string path;                         // below the manifest's base_url
    std::string sha256;                       // 64 lowercase hexadecimal characters, compared as text
    std::uint64_t size_bytes { 0 };           // the download's total when the server sends no length
    bool extract { false };                   // a bzip2-compressed tar unpacked into the models folder
    std::optional<std::string> extract_dir;   // the folder an archive forms below the models folder
    std::optional<std::string> target_dir;    // the folder below the models folder that holds a plain file
};

struct ModelInfo {
    std::string id;
    std::string name;                         // in log lines and in the download's progress
    std::string version;
    std::vector<ModelFile> files;             // handled in this order; may be empty
    std::string min_app_version;
};

struct Models {
    ModelInfo transcription;                  // installed first
    ModelInfo vad;                            // the voice-activity model, installed second
};

struct AppModelMapping {
    std::string transcription;
    std::string vad;
};

struct Manifest {
    std::uint32_t schema_version { 0 };
    std::string base_url;                     // a file's address is base_url + "/" + path
    Models models;
    std::map<std::string, AppModelMapping> app_compatibility;   // kept, never consulted
};

// Reads one complete JSON document with the strict record rules (common/strict_json.h): refusals
// such as "missing field `min_app_version` at line 9 column 5".
Result<Manifest> parse_manifest(std::string_view body);

} // namespace quill::model_download
