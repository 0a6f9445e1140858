// speech_guard/speech_library.cpp: dlopen of the speech library into the function table.
//
// The library is loaded once and never closed: handles made from it live until the process ends.
#include "speech_guard/speech_library.h"

#include <atomic>
#include <cassert>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/shared_library.h"

namespace quill::speech {

namespace fs = std::filesystem;

namespace {

// Searches the candidate paths, resolves the library's functions into a process-wide table and
// hands out a pointer to the table in force. sherpa_api looks at g_override, then g_real, and goes
// on to load_real_table, which holds this mutex, when both are null. Those first two reads take no
// lock, so g_real may be set only once the table behind it is complete. loaded_api makes the same
// two checks but never loads, so without an override a successful sherpa_api call must come first.
std::mutex g_load_mutex;
sherpa::Api g_real_table {};                       // Filled once, under g_load_mutex.
std::atomic<sherpa::Api const*> g_real { nullptr };
std::atomic<sherpa::Api const*> g_override { nullptr };

// Misses are tested once, after the last lookup, so one error covers them all. On failure the
// table may be partly filled and must not be published.
Result<void> fill_table(void* library, sherpa::Api& table)
{
    SymbolResolver resolve({ library });
    resolve("SherpaOnnxCreateOfflineRecognizer", table.create_offline_recognizer);
    resolve("SherpaOnnxDestroyOfflineRecognizer", table.destroy_offline_recognizer);
    resolve("SherpaOnnxCreateOfflineStream", table.create_offline_stream);
    resolve("SherpaOnnxDestroyOfflineStream", table.destroy_offline_stream);
    resolve("SherpaOnnxAcceptWaveformOffline", table.accept_waveform_offline);
    resolve("SherpaOnnxDecodeOfflineStream", table.decode_offline_stream);
    resolve("SherpaOnnxGetOfflineStreamResult", table.get_offline_stream_result);
    resolve("SherpaOnnxDestroyOfflineRecognizerResult", table.destroy_offline_recognizer_result);
    resolve("SherpaOnnxCreateVoiceActivityDetector", table.create_voice_activity_detector);
    resolve("SherpaOnnxDestroyVoiceActivityDetector", table.destroy_voice_activity_detector);
    resolve("SherpaOnnxVoiceActivityDetectorAcceptWaveform", table.vad_accept_waveform);
    resolve("SherpaOnnxVoiceActivityDetectorEmpty", table.vad_empty);
    resolve("SherpaOnnxVoiceActivityDetectorFront", table.vad_front);
    resolve("SherpaOnnxVoiceActivityDetectorPop", table.vad_pop);
    resolve("SherpaOnnxVoiceActivityDetectorFlush", table.vad_flush);
    resolve("SherpaOnnxDestroySpeechSegment", table.destroy_speech_segment);
    if (!resolve.missing().empty())
        return fail("The speech library lacks " + resolve.missing());
    return {};
}

Result<sherpa::Api const*> load_real_table()
{
    std::scoped_lock lock(g_load_mutex);
    // Asked again under the lock: threads that all saw a null g_real queue here, and once one has
    // succeeded the rest must not rewrite a table in use.
    if (auto const* table = g_real.load())
        return table;
    std::string reasons;
    for (auto const& path : speech_library_candidates()) {
        std::error_code error;
        // The bare file name has no parent path and goes to the dynamic loader unchecked. The
        // error_code form of exists does not throw on an unreadable folder, and a file that is
        // absent adds nothing to reasons.
        if (path.has_parent_path() && !fs::exists(path, error))
            continue;
        // RTLD_LOCAL keeps the library's symbols (and those of its inference runtime) to itself.
        auto library = open_shared_library(path.c_str());
        if (!library) {
            reasons += fmt::format("; '{}': {}", path.string(), library.error());
            continue;
        }
        sherpa::Api table {};
        // An incomplete library ends the search with an error, whereas one that does not open
        // leaves the next candidate its turn.
        if (auto filled = fill_table(*library, table); !filled) {
            close_shared_library(*library);
            return fail(fmt::format("Could not load the speech library '{}': {}", path.string(), filled.error()));
        }
        g_real_table = table;
        g_real.store(&g_real_table);
        return &g_real_table;
    }
    std::string searched;
    for (auto const& path : speech_library_candidates())
        searched += (searched.empty() ? "" : ", ") + (path.has_parent_path() ? path.parent_path().string() : "the program's run path");
    return fail(fmt::format("Could not load the speech library '{}' (searched {}){}", SPEECH_LIBRARY_FILE,
        searched, reasons));
}

} // namespace

std::vector<fs::path> speech_library_candidates()
{
    std::vector<fs::path> paths;
    std::error_code error;
    auto const exe = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        paths.push_back(exe.parent_path() / SPEECH_LIBRARY_FILE);
    // The bare name: the dynamic loader looks along the executable's run path, which an installed
    // program points at its private library folder.
    paths.emplace_back(SPEECH_LIBRARY_FILE);
    auto const install = fs::path(QUILL_SPEECH_INSTALL_DIR) / SPEECH_LIBRARY_FILE;
    // The front entry is the one beside the executable, or the bare name if the link could not be
    // read. A program run from the install folder thus does not list the same file twice.
    if (paths.front() != install)
        paths.push_back(install);
    return paths;
}

Result<sherpa::Api const*> sherpa_api()
{
    if (auto const* table = g_override.load())
        return table;
    if (auto const* table = g_real.load())
        return table;
    return load_real_table();
}

sherpa::Api const& loaded_api()
{
    if (auto const* table = g_override.load())
        return *table;
    auto const* table = g_real.load();
    assert(table && "a library handle exists only after the library was loaded");
    return *table;
}

// The copy in m_table is declared first and so is complete before its address goes into
// g_override. Nested objects must end in reverse order, as each puts back the pointer it found.
ScopedSherpaApi::ScopedSherpaApi(sherpa::Api const& table)
    : m_table(table)
    , m_previous(g_override.exchange(&m_table))
{
}

ScopedSherpaApi::~ScopedSherpaApi() { g_override.store(m_previous); }

} // namespace quill::speech
