// settings/error_report.h: the e-mail error report that names the program's log file.
//
// The report opens a "mailto:" link to the support address in the user's mail client and then the
// log folder, both through the platform's URL opener (never through a shell).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/log_path.h"
#include "shell/app.h"

namespace quill {

// The address reports go to: a build setting (QUILL_SUPPORT_EMAIL).
extern char const* const SUPPORT_EMAIL;

inline constexpr char const* LOG_FILE_FIRST_LINE = "Quillotrane log initialized.\n";

// Percent-encodes the UTF-8 bytes of text: A-Z, a-z, 0-9, '-', '.', '_' and '~' stay, every other
// byte becomes "%XX" with upper-case hex digits (a space is "%20", never '+').
std::string percent_encode(std::string_view text);

// "mailto:{address}?subject={subject}&body={body}" for a report naming the log file at log_path.
std::string error_report_link(std::string_view address, std::filesystem::path const& log_path);

// Re-creates a missing log file with its first line, opens the mail client with the report and then
// the log folder. Fails when no log path is known, the file cannot be re-created or the mail client
// cannot be opened; then the user is told so in a message (the windows facility's), which names
// the file and the address, and the log folder is opened all the same. UI thread (command body and
// tray item).
Result<void> send_error_log(shell::App const& app, LogPathCache& cache);
// send_error_log with the process-wide LOG_PATH.
Result<void> send_error_log(shell::App const& app);

} // namespace quill
