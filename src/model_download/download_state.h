// model_download/download_state.h: the stages of a download run as the page sees them.
//
// Each stage goes out as one "model-download-state" event, in the compact JSON form
//   {"type":"CheckingLocal"}
//   {"type":"Downloading","data":{"model_name":..,"file_name":..,"bytes_downloaded":..,
//                                 "total_bytes":..,"percentage":..,"speed_bps":..}}
//   {"type":"Verifying","data":{"file_name":..}}    (Extracting the same)
//   {"type":"Error","data":"the error text"}
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "common/json.h"
#include "shell/app.h"

namespace quill::model_download {

// The least time between two intermediate Downloading events of one file.
inline constexpr std::chrono::milliseconds PROGRESS_EMIT_INTERVAL { 100 };

struct DownloadProgress {
    std::string model_name;
    std::string file_name;
    std::uint64_t bytes_downloaded { 0 };
    std::uint64_t total_bytes { 0 };
    std::uint8_t percentage { 0 };
    std::uint64_t speed_bps { 0 };   // average since the file's download began
};

namespace state {
struct FetchingManifest { };
struct CheckingLocal { };
struct Downloading {
    DownloadProgress progress;
};
struct Verifying {
    std::string file_name;
};
struct Extracting {
    std::string file_name;
};
struct Complete { };
struct Error {
    std::string message;
};
} // namespace state

using DownloadState = std::variant<state::FetchingManifest, state::CheckingLocal, state::Downloading, state::Verifying,
    state::Extracting, state::Complete, state::Error>;

Json to_json(DownloadState const& state);

// Sends the state as "model-download-state" to every listener; a failed send is dropped.
void emit_download_state(shell::App const& app, DownloadState const& state);

// bytes / total * 100 in double precision, at most 100 (a total of 0 gives 100), cut toward zero.
std::uint8_t progress_percentage(std::uint64_t bytes, std::uint64_t total);

// bytes / elapsed seconds, cut toward zero and held to the u64 range; 0 when no time has passed.
std::uint64_t average_speed(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

} // namespace quill::model_download
