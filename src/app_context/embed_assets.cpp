// app_context/embed_assets.cpp: the build tool that compiles the built front end into the program.
//
//   quill_embed_assets DIST_DIR OUTPUT.cpp
//
// Every file below DIST_DIR becomes one Brotli stream in a generated source file that defines
// make_asset_table(). Text files are compressed at the highest quality; PNG and WOFF2 files, which
// are compressed already, are stored in uncompressed meta-blocks, so each stream is the file plus a
// few bytes of framing. Files with identical content share one stored copy. The SHA-256 digest of
// each script (the entry and the chunks it loads on demand) is written beside the table in
// content-security-policy form.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "app_context/brotli_framing.h"
#include "common/result.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The table's order: the page icon, the page, the heading font, the entry script, the style sheet,
// the other icons and the body font; anything else (the chunks the entry loads on demand) follows.
// Within a rank, paths sort by name.
std::size_t rank(std::string_view path)
{
    bool in_assets = path.starts_with("/assets/");
    if (path == "/icon.png")
        return 0;
    if (path == "/index.html")
        return 1;
    if (path == "/fonts/crimson-pro-v28-latin-variable.woff2")
        return 2;
    if (path.starts_with("/assets/index-") && path.ends_with(".js"))
        return 3;
    if (in_assets && path.ends_with(".css"))
        return 4;
    if (path == "/icon-smaller.png")
        return 5;
    if (path == "/icon-large.png")
        return 6;
    if (path == "/fonts/raleway-v37-latin-variable.woff2")
        return 7;
    return 8;
}

// Formats that are compressed already; Brotli would only spend time on them.
constexpr std::array<std::string_view, 6> STORED_AS_IS { ".png", ".woff2", ".woff", ".jpg", ".jpeg", ".webp" };

struct File {
    std::string path;   // "/assets/index-BqE8g3Zt.js", "/assets/DemoApp-C3wYNxVn.js"
    Bytes content;
};

quill::Result<Bytes> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return quill::fail(fmt::format("Could not open '{}'", path.string()));
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return quill::fail(fmt::format("Could not read '{}'", path.string()));
    return bytes;
}

quill::Result<std::vector<File>> collect(fs::path const& dist)
{
    std::error_code error;
    if (!fs::is_directory(dist, error))
        return quill::fail(fmt::format("Front-end folder '{}' does not exist", dist.string()));
    std::vector<File> files;
    for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        auto relative = fs::relative(it->path(), dist).generic_string();
        files.push_back({ "/" + relative, QUILL_TRY(read_file(it->path())) });
    }
    if (error)
        return quill::fail(fmt::format("Could not list '{}': {}", dist.string(), error.message()));
    std::sort(files.begin(), files.end(), [&](File const& a, File const& b) {
        return std::pair(rank(a.path), a.path) < std::pair(rank(b.path), b.path);
    });
    return files;
}

bool stored_as_is(std::string_view path)
{
    return std::any_of(STORED_AS_IS.begin(), STORED_AS_IS.end(), [&](auto ext) { return path.ends_with(ext); });
}

quill::Result<Bytes> compress_text(Bytes const& content)
{
    Bytes out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
            content.data(), &size, out.data()))
        return quill::fail("Brotli compression failed");
    out.resize(size);
    return out;
}

quill::Result<std::string> script_digest(Bytes const& content)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned length = 0;
    if (!EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_sha256(), nullptr))
        return quill::fail("SHA-256 failed");
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text {};
    int written = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(length));
    return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<char const*>(text.data()), written));
}

std::string cpp_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

quill::Result<std::string> generate(std::vector<File> const& files)
{
    std::string arrays;
    std::string entries;
    std::string digests;
    std::map<Bytes, std::size_t> copies;   // Content -> index of its stored array.
    for (auto const& file : files) {
        auto [it, is_new] = copies.emplace(file.content, copies.size());
        if (is_new) {
            auto stored = stored_as_is(file.path) ? quill::app_context::brotli_store_uncompressed(file.content) : QUILL_TRY(compress_text(file.content));
            arrays += fmt::format("// {}: {} bytes unpacked, {} stored.\nalignas(8) constexpr std::uint8_t STORED_{}[] = {{", file.path,
                file.content.size(), stored.size(), it->second);
            for (std::size_t i = 0; i < stored.size(); ++i)
                arrays += fmt::format("{}{}", i % 24 == 0 ? "\n    " : "", fmt::format("{},", stored[i]));
            arrays += "\n};\n\n";
        }
        entries += fmt::format("    {{ {}, STORED_{} }},\n", cpp_string(file.path), it->second);
        if (file.path.ends_with(".js"))
            digests += fmt::format("    {},\n", cpp_string(QUILL_TRY(script_digest(file.content))));
    }
    std::string digest_table = digests.empty()
        ? "constexpr std::span<std::string_view const> SCRIPT_DIGESTS {};\n"
        : "constexpr std::string_view SCRIPT_DIGESTS[] = {\n" + digests + "};\n";
    return fmt::format(
        "// Generated by quill_embed_assets from the built front end. Do not edit.\n"
        "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
        "#include \"app_context/asset_table.h\"\n\n"
        "namespace quill::app_context {{\nnamespace {{\n\n{}"
        "constexpr AssetEntry ENTRIES[] = {{\n{}}};\n\n{}\n}} // namespace\n\n"
        "AssetTable make_asset_table()\n{{\n    return AssetTable(ENTRIES, SCRIPT_DIGESTS);\n}}\n\n"
        "}} // namespace quill::app_context\n",
        arrays, entries, digest_table);
}

// Writes next to the target and renames, so a failed run never leaves half a source file.
quill::Result<void> write_atomically(fs::path const& target, std::string const& text)
{
    auto temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return quill::fail(fmt::format("Could not write '{}'", temporary.string()));
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error)
        return quill::fail(fmt::format("Could not replace '{}': {}", target.string(), error.message()));
    return {};
}

quill::Result<void> run(fs::path const& dist, fs::path const& output)
{
    auto files = QUILL_TRY(collect(dist));
    if (files.empty())
        return quill::fail(fmt::format("Front-end folder '{}' holds no files", dist.string()));
    return write_atomically(output, QUILL_TRY(generate(files)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIST_DIR OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    if (auto result = run(argv[1], argv[2]); !result) {
        std::fprintf(stderr, "quill_embed_assets: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
