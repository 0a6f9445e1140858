// main/command_args.cpp
#include "main/command_args.h"

namespace quill {

// Finds one key in a call's payload for required() and optional(), and builds the text for
// unregistered state. The command name is copied but the payload is only referenced, so the
// payload must outlive this object.
CommandArgs::CommandArgs(std::string_view command, std::variant<Json, shell::Bytes> const& payload)
    : m_command(command)
    , m_payload(payload)
{
}

Result<std::optional<Json const*>> CommandArgs::lookup(std::string_view key) const
{
    auto const* json = std::get_if<Json>(&m_payload);
    if (!json)
        return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", m_command, key));
    // A value that is not an object, such as null, has no keys: optional() gives none and
    // required() reports the key missing.
    if (!json->is_object())
        return std::optional<Json const*> {};
    auto it = json->find(key);
    if (it == json->end())
        return std::optional<Json const*> {};
    return std::optional<Json const*>(&*it);
}

std::string CommandArgs::state_not_managed(std::string_view key) const
{
    return fmt::format("state not managed for field `{}` on command `{}`. You must register the state with the "
                       "application before using this command",
        key, m_command);
}

} // namespace quill
