// model_download/download_state.cpp
#include "model_download/download_state.h"

#include <cmath>
#include <limits>

#include "shell/events.h"

namespace quill::model_download {

namespace {

// Turns the current stage of a download run into the JSON event the page receives, and works out
// percentage and speed figures. emit_download_state hands its state to to_json, which picks one
// lambda by the variant's active alternative and builds the object through typed. Progress numbers
// are copied as found, so they must be filled in before the state is emitted. No state is kept
// between calls.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Json typed(char const* type) { return Json { { "type", type } }; }

Json typed(char const* type, Json data)
{
    auto json = typed(type);
    json["data"] = std::move(data);
    return json;
}

} // namespace

Json to_json(DownloadState const& state)
{
    // There is no catch-all lambda, so a new alternative in DownloadState fails to compile until
    // it gets its own form here.
    return std::visit(Overloaded {
                          [](state::FetchingManifest const&) { return typed("FetchingManifest"); },
                          [](state::CheckingLocal const&) { return typed("CheckingLocal"); },
                          [](state::Downloading const& s) {
                              auto const& p = s.progress;
                              return typed("Downloading", Json { { "model_name", p.model_name }, { "file_name", p.file_name },
                                  { "bytes_downloaded", p.bytes_downloaded }, { "total_bytes", p.total_bytes },
                                  { "percentage", p.percentage }, { "speed_bps", p.speed_bps } });
                          },
                          [](state::Verifying const& s) { return typed("Verifying", Json { { "file_name", s.file_name } }); },
                          [](state::Extracting const& s) { return typed("Extracting", Json { { "file_name", s.file_name } }); },
                          [](state::Complete const&) { return typed("Complete"); },
                          [](state::Error const& s) { return typed("Error", Json(s.message)); },
                      },
        state);
}

void emit_download_state(shell::App const& app, DownloadState const& state)
{
    shell::events::send(app, shell::events::MODEL_DOWNLOAD_STATE, to_json(state));
}

std::uint8_t progress_percentage(std::uint64_t bytes, std::uint64_t total)
{
    // Dividing first affects the result: 29 of 100 gives just under 29 and is cut to 28, where
    // multiplying first would give 29.
    double const share = static_cast<double>(bytes) / static_cast<double>(total) * 100.0;
    // 0/0 and x/0 (NaN and infinity) both count as complete.
    if (std::isnan(share) || share >= 100.0)
        return 100;
    return static_cast<std::uint8_t>(share);
}

std::uint64_t average_speed(std::uint64_t bytes, std::chrono::nanoseconds elapsed)
{
    auto const whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // Whole seconds and the nanosecond remainder are converted separately, then added: 1500 ms
    // becomes 1 + 500000000 / 1e9 = 1.5.
    double const seconds = static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
    // Zero and negative durations both stop here, before the division.
    if (!(seconds > 0.0))
        return 0;
    double const speed = static_cast<double>(bytes) / seconds;
    // 2^64 as a double; anything at or above it does not fit.
    if (speed >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    // The speed is now non-negative and below 2^64, so the cast is defined.
    return static_cast<std::uint64_t>(speed);
}

} // namespace quill::model_download
