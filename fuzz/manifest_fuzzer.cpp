// fuzz/manifest_fuzzer.cpp: the model manifest reader and the path checks over arbitrary bytes.
//
// Whatever the bytes, reading ends in a manifest or one refusal text. For every file of a manifest
// that reads, and for the bytes themselves taken as a path text, a path that the checks accept must
// stay below the models folder once "." and ".." are resolved; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "model_download/local_check.h"
#include "model_download/manifest.h"

namespace {

namespace fs = std::filesystem;

fs::path const ROOT = "/models";

void require_inside(fs::path const& path)
{
    auto const normal = path.lexically_normal();
    auto const relative = normal.lexically_relative(ROOT);
    if (relative.empty() || *relative.begin() == ".." || normal == ROOT)
        std::abort();
}

void check_text(std::string_view text)
{
    if (quill::model_download::validate_relative_path(text))
        require_inside(ROOT / "downloads" / text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    check_text(bytes);
    auto const manifest = quill::model_download::parse_manifest(bytes);
    if (!manifest) {
        if (manifest.error().empty())
            std::abort();
        return 0;
    }
    for (auto const* model : { &manifest->models.transcription, &manifest->models.vad }) {
        for (auto const& file : model->files) {
            check_text(file.name);
            if (auto path = quill::model_download::model_file_path(ROOT, file))
                require_inside(*path);
        }
    }
    return 0;
}
