// model_download/manifest.cpp: the manifest's record shapes and their conversion into the records.
#include "model_download/manifest.h"

#include "common/json.h"
#include "common/strict_json.h"

namespace quill::model_download {

namespace {

using namespace strict_json;

// Turns the manifest's JSON text into records in two passes: read_record checks the body against
// the tables here, and the conversion functions then copy the fields out. A failed check ends
// parse_manifest before any conversion. A new field therefore needs a row in its table as well as
// a line in the conversion.
RecordSpec const APP_MODEL_MAPPING { "AppModelMapping", {
    { "transcription", STRING },
    { "vad", STRING },
} };

RecordSpec const MODEL_FILE { "ModelFile", {
    { "name", STRING },
    { "path", STRING },
    { "sha256", STRING },
    { "size_bytes", U64 },
    { "extract", BOOLEAN },
    { "extract_dir", STRING, Presence::Omittable },
    { "target_dir", STRING, Presence::Omittable },
} };

// MODEL_FILE must stand above this table, since objects in one file are initialized from top to
// bottom and array_of takes it during that step.
RecordSpec const MODEL_INFO { "ModelInfo", {
    { "id", STRING },
    { "name", STRING },
    { "version", STRING },
    { "files", array_of(MODEL_FILE) },
    { "min_app_version", STRING },
} };

RecordSpec const MODELS { "Models", {
    { "transcription", record(MODEL_INFO) },
    { "vad", record(MODEL_INFO) },
} };

RecordSpec const MANIFEST { "Manifest", {
    { "schema_version", U32 },
    { "base_url", STRING },
    { "models", record(MODELS) },
    { "app_compatibility", map_of(APP_MODEL_MAPPING) },
} };

// The reader has checked every type, so the values below are taken without further tests.
std::optional<std::string> optional_text(Json const& value)
{
    // A null becomes nullopt, which model_file_path reads as a folder that was not given.
    if (value.is_null())
        return std::nullopt;
    return value.get<std::string>();
}

ModelFile model_file(Json const& json)
{
    return {
        .name = json["name"].get<std::string>(),
        .path = json["path"].get<std::string>(),
        .sha256 = json["sha256"].get<std::string>(),
        .size_bytes = json["size_bytes"].get<std::uint64_t>(),
        .extract = json["extract"].get<bool>(),
        .extract_dir = optional_text(json["extract_dir"]),
        .target_dir = optional_text(json["target_dir"]),
    };
}

ModelInfo model_info(Json const& json)
{
    ModelInfo info {
        .id = json["id"].get<std::string>(),
        .name = json["name"].get<std::string>(),
        .version = json["version"].get<std::string>(),
        .files = {},
        .min_app_version = json["min_app_version"].get<std::string>(),
    };
    // The order of the manifest is kept, and check_local_model later reports the first failing
    // file in that order.
    for (auto const& file : json["files"])
        info.files.push_back(model_file(file));
    return info;
}

} // namespace

Result<Manifest> parse_manifest(std::string_view body)
{
    // On an error the macro returns it from parse_manifest at once, so the lookups below work on a
    // checked document.
    auto const json = QUILL_TRY(read_record(body, MANIFEST));
    // The two models are given by position, transcription first and then vad, so their order must
    // match that of the members in Models.
    Manifest manifest {
        .schema_version = json["schema_version"].get<std::uint32_t>(),
        .base_url = json["base_url"].get<std::string>(),
        .models = { model_info(json["models"]["transcription"]), model_info(json["models"]["vad"]) },
        .app_compatibility = {},
    };
    // The keys are free text taken over as they stand, while each mapping has the two fields
    // checked by APP_MODEL_MAPPING.
    for (auto const& [key, mapping] : json["app_compatibility"].items())
        manifest.app_compatibility[key] = { mapping["transcription"].get<std::string>(), mapping["vad"].get<std::string>() };
    return manifest;
}

} // namespace quill::model_download
