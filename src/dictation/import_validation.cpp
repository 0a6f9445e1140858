// dictation/import_validation.cpp: the import's checks and texts.
#include "dictation/import_validation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "common/strict_json.h"
#include "common/text.h"
#include "transcription/audio_io/decoded_audio.h"

namespace quill::dictation {

namespace {

namespace sj = strict_json;

sj::RecordSpec const OPTIONS_SPEC { "ImportTranscriptionOptions",
    { { "autoCopy", sj::BOOLEAN, sj::Presence::Omittable }, { "historyMode", sj::STRING, sj::Presence::Omittable } } };

constexpr char const* SUPPORTED = "Supported imports are .wav, .mp3, .m4a, and .aac.";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// plain char can give for bytes outside ASCII.
std::string ascii_lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The part of the file name after its last dot: none without a dot, or when the only dot starts
// the name, or when it is not UTF-8; empty when the name ends in a dot.
std::optional<std::string> extension_of(std::string const& path)
{
    auto const name = std::filesystem::path(path).filename().string();
    auto const dot = name.rfind('.');
    // `..` needs its own test, since its last dot is at position 1 and would pass as an empty
    // extension. `.wav` is refused because its only dot starts the name.
    if (dot == std::string::npos || dot == 0 || name == "..")
        return std::nullopt;
    auto extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension))
        return std::nullopt;
    return extension;
}

} // namespace

Result<ImportTranscriptionOptions> import_options_from_json(Json const& value)
{
    auto options = QUILL_TRY(sj::read_record_value(value, OPTIONS_SPEC));
    ImportTranscriptionOptions result;
    // Null keeps the default of the struct: no automatic copy here, and Save for the mode below.
    if (!options["autoCopy"].is_null())
        result.auto_copy = options["autoCopy"].get<bool>();
    // `save` needs no assignment because it is the default. The comparison is exact, so `Private`
    // with a capital is refused.
    if (auto const& mode = options["historyMode"]; !mode.is_null()) {
        auto text = mode.get<std::string>();
        if (text == "private")
            result.history_mode = ImportHistoryMode::Private;
        else if (text != "save")
            return fail(fmt::format("unknown variant `{}`, expected `save` or `private`", text));
    }
    return result;
}

Json to_json(TranscriptionResult const& result)
{
    Json json = Json::object();
    json["text"] = result.text;
    json["copiedToClipboard"] = result.copied_to_clipboard;
    json["savedToHistory"] = result.saved_to_history;
    json["sourceName"] = result.source_name;
    json["durationMs"] = result.duration_ms;
    // The key is written in either case, with null standing for no error.
    json["historySaveError"] = result.history_save_error ? Json(*result.history_save_error) : Json(nullptr);
    return json;
}

std::string import_source_name(std::string const& path)
{
    auto name = std::filesystem::path(path).filename().string();
    // A path that ends in a slash has an empty file name, so it is returned whole, like one whose
    // name is not UTF-8.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        return path;
    return name;
}

Result<void> validate_import_path(std::string const& path)
{
    struct stat info {};
    // Whatever makes stat fail gives this text, a denied directory as much as a missing file. stat
    // follows links, so a link to a regular file passes the next check.
    if (::stat(path.c_str(), &info) != 0)
        return fail("Audio file not found: " + path);
    if (!S_ISREG(info.st_mode))
        return fail("Audio path is not a file: " + path);
    auto const size = static_cast<std::uint64_t>(info.st_size);
    // 314,572,800 bytes are reported as 300.0 MB against the limit of 256 MB.
    if (size > MAX_IMPORT_BYTES) {
        return fail(fmt::format("Imported audio is too large ({:.1f} MB). The current limit is {} MB.",
            static_cast<double>(size) / 1048576.0, MAX_IMPORT_BYTES / 1048576));
    }
    auto extension = extension_of(path);
    // Only a missing or non-UTF-8 extension stops here. A name that ends in a dot has an empty
    // one, which falls through to the unsupported type text at the end.
    if (!extension)
        return fail(std::string("Unable to determine the file type. ") + SUPPORTED);
    auto const lower = ascii_lower(*extension);
    // Must come before the general check below, which would otherwise answer with the plain
    // unsupported text and no advice to convert. The extension is already in lower case, so `.DS2`
    // matches too.
    if (lower == "dss" || lower == "ds2") {
        return fail(fmt::format(".{} files are not available in this version of Quillotrane. {} If you need this recording now, "
                                "convert it to WAV or MP3 first, then import the converted file.",
            lower, SUPPORTED));
    }
    if (lower != "wav" && lower != "mp3" && lower != "m4a" && lower != "aac")
        return fail(fmt::format("Unsupported audio file type .{}. Supported import types are .wav, .mp3, .m4a, and .aac.", lower));
    return {};
}

Result<void> check_import_duration(std::uint64_t duration_ms)
{
    // 7,530,000 ms is refused and reported as 125.5 minutes against the limit of 120.
    if (duration_ms <= MAX_IMPORT_DURATION_MS)
        return {};
    return fail(fmt::format("Imported audio is too long ({:.1f} minutes). The current limit is {} minutes.",
        static_cast<double>(duration_ms) / 60000.0, MAX_IMPORT_DURATION_MS / 60000));
}

} // namespace quill::dictation
