// speech_guard/speech_library.h: finding and loading the speech library, and its function table.
//
// The library is opened with dlopen on first use and its sixteen functions are resolved into one
// process-wide table. The program looks for it next to its own executable first, then along its run
// path, then in the folder the set-up installs it into. Tests replace single entries of the table
// with fakes that throw or return null, which is how the guard's failure paths are exercised against
// the real library.
#pragma once

#include <filesystem>
#include <vector>

#include "common/result.h"
#include "speech_guard/sherpa_abi.h"

namespace quill::speech {

inline constexpr char const* SPEECH_LIBRARY_FILE = "libsherpa-onnx-c-api.so";

// Where the library is looked for, in order: the executable's folder; the bare file name, which the
// dynamic loader finds along the program's run path (an installed program's private library folder);
// then the folder the set-up installs it into.
std::vector<std::filesystem::path> speech_library_candidates();

// The table in force: a test's replacement if one is installed, else the real library, loaded on
// the first call. Fails with a readable message when the library cannot be found or lacks a
// function; a later call tries again. Any thread.
Result<sherpa::Api const*> sherpa_api();

// The table in force, for code that holds a handle and so knows that the library was loaded.
sherpa::Api const& loaded_api();

// For tests: puts `table` in force for the life of this object (the real library stays loaded).
// Not for concurrent use with other overrides.
class ScopedSherpaApi {
public:
    explicit ScopedSherpaApi(sherpa::Api const& table);
    ~ScopedSherpaApi();
    ScopedSherpaApi(ScopedSherpaApi const&) = delete;
    ScopedSherpaApi& operator=(ScopedSherpaApi const&) = delete;

private:
    sherpa::Api m_table;
    sherpa::Api const* m_previous;
};

} // namespace quill::speech
