// main/command_args.h: taking a command's arguments out of its call, with the shell's texts.
//
// Keys are taken one at a time, in the order each command's row gives; the first failure decides the
// rejection. Injected parameters (the application handle, registered state) have a key only for the
// texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "common/json.h"
#include "common/result.h"
#include "shell/app.h"
#include "shell/call.h"

namespace quill {

// Turns one JSON value into T, failing with the JSON reader's message.
template <typename T>
using ArgConverter = std::function<Result<T>(Json const&)>;

class CommandArgs {
public:
    CommandArgs(std::string_view command, std::variant<Json, shell::Bytes> const& payload);

    // The value under key, converted; absent fails "command {} missing required key {}".
    template <typename T>
    Result<T> required(std::string_view key, ArgConverter<T> const& convert) const
    {
        auto value = QUILL_TRY(lookup(key));
        if (!value)
            return fail(fmt::format("command {} missing required key {}", m_command, key));
        return wrap(key, convert(**value));
    }

    // The value under key, converted; absent or null gives none and never fails.
    template <typename T>
    Result<std::optional<T>> optional(std::string_view key, ArgConverter<T> const& convert) const
    {
        auto value = QUILL_TRY(lookup(key));
        if (!value || (*value)->is_null())
            return std::optional<T> {};
        auto converted = QUILL_TRY(wrap(key, convert(**value)));
        return std::optional<T>(std::move(converted));
    }

    // Registered state of type S, or the shell's "state not managed" text.
    template <typename S>
    Result<std::shared_ptr<S>> state(std::string_view key, shell::App const& app) const
    {
        if (auto found = app.state().get<S>())
            return found;
        return fail(state_not_managed(key));
    }

    std::string_view command() const { return m_command; }

private:
    // The value under key; none when absent. Fails for a bytes payload.
    Result<std::optional<Json const*>> lookup(std::string_view key) const;
    std::string state_not_managed(std::string_view key) const;

    template <typename T>
    Result<T> wrap(std::string_view key, Result<T> converted) const
    {
        if (!converted)
            return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, converted.error()));
        return converted;
    }

    std::string m_command;
    std::variant<Json, shell::Bytes> const& m_payload;
};

} // namespace quill
