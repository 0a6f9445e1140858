// main/command_table.cpp: the program's commands, where each runs, and the order of its keys.
//
// Each row takes its arguments in its own key order (the first failing key decides the rejection),
// then calls its body. `app` never fails; `state`/`historyState` fail until the setup hook has
// registered the state. Bodies live with their subsystems; this file only wires them.
#include "main/dispatcher.h"

#include "common/strict_json.h"

namespace quill {

namespace {

namespace sj = strict_json;

[[maybe_unused]] ArgConverter<bool> const AS_BOOL = sj::value_as_bool;
[[maybe_unused]] ArgConverter<std::string> const AS_STRING = sj::value_as_string;
[[maybe_unused]] ArgConverter<std::int64_t> const AS_I64 = sj::value_as_i64;

} // namespace

std::vector<CommandRow> program_command_rows()
{
    std::vector<CommandRow> rows;
    return rows;
}

} // namespace quill
