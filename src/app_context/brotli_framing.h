// app_context/brotli_framing.h: Brotli streams that store data without compressing it.
//
// Used by the build tool for files that are compressed formats already (PNG, WOFF2): the stream is
// the file plus a few bytes of meta-block framing, and any Brotli decoder unpacks it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quill::app_context {

// A Brotli stream (RFC 7932) of uncompressed meta-blocks holding exactly `content`: 4 bytes more
// than the content up to 64 KiB, 5 bytes up to 16 MiB, and 4 or 5 more for every further 16 MiB.
std::vector<std::uint8_t> brotli_store_uncompressed(std::span<std::uint8_t const> content);

} // namespace quill::app_context
