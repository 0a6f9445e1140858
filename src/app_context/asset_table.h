// app_context/asset_table.h: the front-end files compiled into the program.
//
// The build turns every file of the built front end into one Brotli stream and writes a table of
// (path, stored bytes) pairs into a generated source file. AssetTable only points at that data, so
// preparing it allocates nothing; each get() unpacks the stream anew into a fresh buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::app_context {

using Bytes = std::vector<std::uint8_t>;

// One embedded file: its absolute path ("/index.html") and its Brotli stream.
struct AssetEntry {
    std::string_view path;
    std::span<std::uint8_t const> stored;
};

// A read-only view of an embedded file table. Copying it copies two spans.
class AssetTable {
public:
    constexpr AssetTable(std::span<AssetEntry const> entries, std::span<std::string_view const> script_digests)
        : m_entries(entries)
        , m_script_digests(script_digests)
    {
    }

    // Every (path, stored bytes) pair, in table order.
    std::span<AssetEntry const> entries() const { return m_entries; }

    // The entry whose path equals key exactly (letter case counts), or null.
    AssetEntry const* find(std::string_view key) const;

    // The unpacked bytes of the entry whose path equals key exactly, decompressed into a fresh
    // buffer on every call; none when no path matches or the stream does not unpack.
    std::optional<Bytes> get(std::string_view key) const;

    // Content-security digests of the script bundles ("'sha256-<base64>'"), computed when the
    // program was built from the unpacked bytes.
    std::span<std::string_view const> script_digests() const { return m_script_digests; }

private:
    std::span<AssetEntry const> m_entries;
    std::span<std::string_view const> m_script_digests;
};

// The table generated from the built front end. Allocates nothing; any thread.
AssetTable make_asset_table();

// Unpacks one complete Brotli stream; none when it is malformed or truncated.
std::optional<Bytes> brotli_decompress(std::span<std::uint8_t const> stream);

// How the shell reads the front-end files (the application context holds one on the heap).
// Implementations are immutable, so any thread may call them.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;

    // The unpacked bytes of the file at exactly this path ("/index.html"), or none.
    virtual std::optional<Bytes> get(std::string_view key) const = 0;

    // Every (path, stored bytes) pair, in table order.
    virtual std::span<AssetEntry const> entries() const = 0;

    // The digests a content-security policy for page_path would list: the table's script digests
    // followed by the page's own (no page has any).
    virtual std::vector<std::string> script_digests(std::string_view page_path) const = 0;
};

// The provider over a compiled-in table.
class EmbeddedAssets final : public AssetProvider {
public:
    explicit EmbeddedAssets(AssetTable table)
        : m_table(table)
    {
    }

    std::optional<Bytes> get(std::string_view key) const override { return m_table.get(key); }
    std::span<AssetEntry const> entries() const override { return m_table.entries(); }
    std::vector<std::string> script_digests(std::string_view page_path) const override;

private:
    AssetTable m_table;
};

} // namespace quill::app_context
