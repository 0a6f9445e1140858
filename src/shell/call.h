// shell/call.h: one command call from the front end, and the means to answer it exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quill::shell {

// Answers a call once. Later answers are ignored; when the last copy of a responder goes unanswered
// it rejects the call with "The command ended without an answer", so the page never waits forever.
// Any thread.
class Responder {
public:
    using Sink = std::function<void(Result<Json>)>;
    Responder() = default;
    explicit Responder(Sink sink);

    void resolve(Json value) const;
    void reject(std::string message) const;
    bool answered() const;

private:
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

using Bytes = std::vector<std::uint8_t>;

struct Call {
    std::string command;
    std::variant<Json, Bytes> args { Json::object() };
    Responder responder;
};

} // namespace quill::shell
