// dictation/import_validation.h: what an audio file must be before the import decodes it, the
// import's options and result, and how a cancellation is recognised in an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quill::dictation {

inline constexpr std::uint64_t MAX_IMPORT_BYTES = 268'435'456;     // 256 MiB; exactly that is accepted.
inline constexpr std::uint64_t MAX_IMPORT_DURATION_MS = 7'200'000;  // 120 minutes; exactly that is accepted.

enum class ImportHistoryMode { Save, Private };

struct ImportTranscriptionOptions {
    bool auto_copy { false };
    ImportHistoryMode history_mode { ImportHistoryMode::Save };
};

// {"autoCopy": bool|null, "historyMode": "save"|"private"|null}; other keys are ignored, a value
// of another type or another mode is refused with the JSON reader's text.
Result<ImportTranscriptionOptions> import_options_from_json(Json const& value);

struct TranscriptionResult {
    std::string text;
    bool copied_to_clipboard { false };
    bool saved_to_history { false };
    std::string source_name;
    std::int64_t duration_ms { 0 };
    // Why the history could not store a text it was asked to keep; none when it stored it, or
    // when it was not asked to (a private import, a blank text).
    std::optional<std::string> history_save_error;
};

// {"text", "copiedToClipboard", "savedToHistory", "sourceName", "durationMs", "historySaveError"
// (null unless an insert failed)}, in that order.
Json to_json(TranscriptionResult const& result);

// The file name when there is one and it is UTF-8, else the path as given.
std::string import_source_name(std::string const& path);

// Metadata, regular file, size limit, then the extension, with the import's texts.
Result<void> validate_import_path(std::string const& path);

// Above MAX_IMPORT_DURATION_MS: "Imported audio is too long ({:.1} minutes). The current limit is
// 120 minutes."
Result<void> check_import_duration(std::uint64_t duration_ms);

} // namespace quill::dictation
