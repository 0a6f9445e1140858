// packaging/link_probe.cpp: a program that links the libraries the program loads on first use,
// referring to every function it resolves from them, so that dpkg-shlibdeps finds their packages
// (at the versions those functions need) for the Debian package's dependencies. Built, never run
// nor installed.
#include "model_download/crypto_library.h"
#include "model_download/curl_library.h"
#include "transcription/audio_io/ffmpeg_library.h"
#include "transcription/models/archive_library.h"

#define QUILL_PROBE_ENTRY(name) reinterpret_cast<void const*>(&::name),

int main()
{
    void const* volatile used[] = { QUILL_FFMPEG_FUNCTIONS(QUILL_PROBE_ENTRY) QUILL_LIBCURL_FUNCTIONS(QUILL_PROBE_ENTRY)
            QUILL_LIBARCHIVE_FUNCTIONS(QUILL_PROBE_ENTRY) QUILL_LIBCRYPTO_FUNCTIONS(QUILL_PROBE_ENTRY) };
    return used[0] == nullptr;
}
