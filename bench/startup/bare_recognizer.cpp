// The second half of the memory-at-rest reference: a bare process holding the recognizer the
// program holds at rest (the same model files, the same thread count), made through the speech
// library's C API, then waiting until it is killed. Prints "ready" once the recognizer exists.
//
//   bare_recognizer MODEL_FOLDER
#include <unistd.h>

#include <cstdio>

#include "bare_speech.h"
#include "speech_guard/speech_library.h"
#include "transcription/tuning.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_recognizer MODEL_FOLDER\n");
        return 2;
    }
    auto api = quill::speech::sherpa_api();
    if (!api) {
        std::fprintf(stderr, "no speech library: %s\n", api.error().c_str());
        return 1;
    }
    auto const* recognizer = quill::bench::bare_create(**api, argv[1], quill::transcription::TuningConfig::from_env().num_threads);
    if (!recognizer)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
