// settings/error_report.cpp
#include "settings/error_report.h"

#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "settings/settings_store.h"

namespace quill {

namespace fs = std::filesystem;

#ifndef QUILL_SUPPORT_EMAIL
#error "QUILL_SUPPORT_EMAIL must be set by the build"
#endif
char const* const SUPPORT_EMAIL = QUILL_SUPPORT_EMAIL;

std::string percent_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return encoded;
}

std::string error_report_link(std::string_view address, fs::path const& log_path)
{
    auto subject = percent_encode("Quillotrane error report");
    // The path as it is shown to people: bytes that are not UTF-8 become the replacement character.
    auto body = percent_encode(
        "Describe what happened and attach the log file.\n\nLog file location:\n" + lossy_utf8(log_path.native()));
    return fmt::format("mailto:{}?subject={}&body={}", address, subject, body);
}

namespace {

// Puts the first line into a log file that went missing while the program ran.
Result<void> recreate_log_file(fs::path const& path)
{
    if (!path.has_parent_path())
        return fail("Missing log directory");
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return fail("Unable to create log directory: " + os_error_text(error.value()));
    if (auto written = write_file_atomically(path, LOG_FILE_FIRST_LINE, 0644); !written)
        return fail("Unable to create log file: " + written.error());
    return {};
}

// Without a mail client (none installed, none set as the default) the user is told so, and the
// log's folder is shown so the file can be attached to a mail sent another way.
void report_without_mail_client(shell::App const& app, platform::UrlOpener& opener, fs::path const& path)
{
    auto const shown_path = lossy_utf8(path.native());
    bool const folder_shown = path.has_parent_path() && opener.open_path(path.parent_path());
    auto text = folder_shown
        ? fmt::format("No e-mail program could be opened. The log's folder is open instead: attach {} to an e-mail to {}.",
              lossy_utf8(path.filename().native()), SUPPORT_EMAIL)
        : fmt::format("No e-mail program could be opened. Attach the log file {} to an e-mail to {}.", shown_path, SUPPORT_EMAIL);
    text += "\n\nThe log file: " + shown_path;
    if (auto const& windows = app.facilities().windows)
        (void)windows->show_message("Send Error Log", text);   // A message that cannot be shown has nowhere else to go.
}

} // namespace

Result<void> send_error_log(shell::App const& app, LogPathCache& cache)
{
    auto path = cache.cached();
    if (!path) {
        if (auto resolved = cache.resolve(log_folders(app.folders())))
            path = std::move(*resolved);
    }
    if (!path)
        return fail("Unable to resolve log path");

    std::error_code ignored;
    if (!fs::exists(fs::status(*path, ignored)))
        QUILL_TRY(recreate_log_file(*path));

    auto const& opener = app.facilities().url_opener;
    if (!opener)
        return fail("Failed to open email client: no URL opener is available");
    if (auto opened = opener->open_url(error_report_link(SUPPORT_EMAIL, *path)); !opened) {
        report_without_mail_client(app, *opener, *path);
        return fail("Failed to open email client: " + opened.error());
    }
    // The folder is shown beside the mail so the user can attach the file; if it cannot be shown
    // the mail is still on its way, so that outcome is not reported.
    if (path->has_parent_path())
        (void)opener->open_path(path->parent_path());
    return {};
}

Result<void> send_error_log(shell::App const& app) { return send_error_log(app, LOG_PATH); }

} // namespace quill
