// model_download/local_check.cpp
#include "model_download/local_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "common/c_handle.h"
#include "common/text.h"
#include "logging/log.h"
#include "model_download/crypto_library.h"
#include "shell/runtime.h"
#include "transcription/models/model_discovery.h"
#include "transcription/models/model_files.h"
#include "transcription/models/model_places.h"

namespace quill::model_download {

namespace fs = std::filesystem;

namespace {

// Judges from the disk whether the manifest's models are usable. model_file_path puts the
// manifest's names and folders through validate_relative_path before joining them to the root;
// check_local_model then asks discovery about an archive's unpacked folder, or has verify_checksum
// hash a plain file. Errors travel up as Result values until verify_local_model turns them into a
// log line and a bool. models_need_download takes a separate route through model discovery and
// does not use the manifest.
constexpr std::size_t CHECKSUM_BLOCK_BYTES = 8192;
constexpr char const* TOKENS_FILE = "tokens.txt";

// A context to free exists only after crypto_api() has succeeded in verify_checksum.
void free_context(EVP_MD_CTX* context) noexcept { libcrypto().EVP_MD_CTX_free(context); }
using DigestContext = CHandle<EVP_MD_CTX, free_context>;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A descriptor closed on every way out.
class ReadFd {
public:
    // Takes ownership of fd. A negative value from a failed open is accepted, and the destructor
    // then closes nothing.
    explicit ReadFd(int fd)
        : m_fd(fd)
    {
    }
    ~ReadFd()
    {
        // Zero is a valid descriptor, so the test must include it.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by the second time it could belong to another
    // file.
    ReadFd(ReadFd const&) = delete;
    ReadFd& operator=(ReadFd const&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string hex(unsigned char const* bytes, unsigned int size)
{
    // The digits must be lowercase, since verify_checksum compares the result as text.
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // The high half comes first: the byte 0x5a gives "5" and then "a".
        text.push_back(DIGITS[bytes[i] >> 4]);
        text.push_back(DIGITS[bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace

Result<void> validate_relative_path(std::string_view text)
{
    if (text.starts_with('/'))
        return fail(fmt::format("Path must not be absolute: {}", text));
    // This must come before front() below, which is undefined for an empty view.
    if (text.empty())
        return fail("Path is empty");
    auto const invalid = [](std::string_view kind) { return fail(fmt::format("Path contains invalid component: {}", kind)); };
    // Only a backslash can get here, because a leading "/" has already been refused as absolute.
    if (is_separator(text.front()))
        return invalid("leading separator");
    bool first = true;
    // Each round takes one component and the whole run of separators after it: "a//b/" gives "a",
    // then "b", and then rest is empty.
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        auto const component = rest.substr(0, end);
        rest.remove_prefix(end);
        while (!rest.empty() && is_separator(rest.front()))
            rest.remove_prefix(1);
        if (component.empty())
            continue;
        // Whole components are compared, so "..." remains a plain name. "./a" is refused, while
        // the dot in "a/./b" is passed over.
        if (component == ".") {
            if (first)
                return invalid("leading \".\"");
        } else if (component == "..") {
            return invalid("\"..\"");
        } else if (component.find('\0') != std::string_view::npos) {
            // The system would cut the name at the NUL and use a different file.
            return invalid("name with a NUL character");
        }
        first = false;
    }
    return {};
}

Result<fs::path> model_file_path(fs::path const& root, ModelFile const& file)
{
    // The name is judged even when the archive branch below leaves it out of the path.
    QUILL_TRY(validate_relative_path(file.name));
    // An archive without an extract_dir falls through to the rules for plain files.
    if (file.extract && file.extract_dir) {
        QUILL_TRY(validate_relative_path(*file.extract_dir));
        return root / *file.extract_dir / TOKENS_FILE;
    }
    if (file.target_dir) {
        QUILL_TRY(validate_relative_path(*file.target_dir));
        // Joining an absolute path would discard root, and ".." would lead out of it, so
        // target_dir has to be validated before this line.
        return root / *file.target_dir / file.name;
    }
    return root / file.name;
}

Result<void> verify_checksum(fs::path const& path, std::string_view expected)
{
    auto const shown = models::display_path(path);
    log::info(log::MODEL_DOWNLOADER, "Verifying checksum for {}", shown);
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile. Opening a directory
    // succeeds here, and the error then comes from the first read.
    ReadFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return fail(fmt::format("Failed to open file for checksum: {}", os_error_text(errno)));

    // The library is loaded after the file is open, so a missing file is reported as such even
    // where the library is unavailable.
    auto const loaded = crypto_api();
    if (!loaded)
        return fail(fmt::format("Failed to read file for checksum: {}", loaded.error()));
    auto const& crypto = **loaded;
    DigestContext context(crypto.EVP_MD_CTX_new());
    if (!context || crypto.EVP_DigestInit_ex(context.get(), crypto.EVP_sha256(), nullptr) != 1)
        return fail("Failed to read file for checksum: the SHA-256 digest is not available");
    std::array<unsigned char, CHECKSUM_BLOCK_BYTES> buffer;
    // A read may return less than a full block, so only the got bytes are hashed. Zero means end
    // of file, and an interrupted read is repeated because it delivered nothing.
    for (;;) {
        ssize_t const got = ::read(file.get(), buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(fmt::format("Failed to read file for checksum: {}", os_error_text(errno)));
        }
        crypto.EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    // The buffer has room for the largest digest the library knows; SHA-256 fills 32 bytes, which
    // hex turns into 64 characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int digest_size = 0;
    crypto.EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size);

    auto const actual = hex(digest.data(), digest_size);
    if (actual != expected)
        return fail(fmt::format("Checksum mismatch for {}: expected {}, got {}", shown, expected, actual));
    log::info(log::MODEL_DOWNLOADER, "Checksum verified: {}", shown);
    return {};
}

Result<void> check_local_model(fs::path const& root, ModelInfo const& model)
{
    // Files are checked in manifest order, and a model without files passes.
    for (auto const& file : model.files) {
        // Archives need this call too, although their path goes unused: it validates extract_dir
        // before that is joined to root below.
        auto path = model_file_path(root, file);
        if (!path)
            return fail(fmt::format("Model file path invalid: {}", path.error()));
        if (file.extract) {
            // An archive is in place when its model is complete where it unpacks: in extract_dir,
            // or without one in the top folder the archive brings (or the models folder itself).
            auto const folder = file.extract_dir ? root / *file.extract_dir : root / models::MODEL_DIR_NAME;
            // No missing file means that a complete model lies directly in root. Otherwise the
            // archive's top folder decides, and an error names a file in there.
            if (!file.extract_dir && !models::missing_model_file(root))
                continue;
            if (auto missing = models::missing_model_file(folder))
                return fail(fmt::format("Model file missing: {}", models::display_path(*missing)));
            continue;
        }
        std::error_code error;
        // The error_code form does not throw. Links are followed, so one that points nowhere
        // counts as missing.
        if (!fs::exists(fs::status(*path, error)))
            return fail(fmt::format("Model file missing: {}", models::display_path(*path)));
        // The detailed reason is dropped here: a file that cannot be read, such as a folder in its
        // place, gives the same text as a wrong digest.
        if (!verify_checksum(*path, file.sha256))
            return fail(fmt::format("Model file checksum mismatch: {}", models::display_path(*path)));
    }
    return {};
}

bool verify_local_model(fs::path const& root, ModelInfo const& model)
{
    auto const checked = check_local_model(root, model);
    if (!checked)
        log::warn(log::MODEL_DOWNLOADER, "{}", checked.error());
    return checked.has_value();
}

bool verify_local_models(fs::path const& root, Models const& models)
{
    return verify_local_model(root, models.transcription) && verify_local_model(root, models.vad);
}

bool models_need_download(shell::App const& app)
{
    // An exception leaves the state of the models unknown, and that is answered as a need to
    // download.
    try {
        // The voice-activity model counts too: without it every dictation would fail.
        // So does a model that is there but could not be loaded: only a download replaces it.
        return app.runtime().run_blocking([] {
            // The tests run from left to right, so the unloadable mark is looked up only when both
            // models were found.
            return !models::model_files_present() || !models::silero_vad_model_path() || models::model_unloadable().has_value();
        });
    } catch (...) {
        return true;
    }
}

} // namespace quill::model_download
