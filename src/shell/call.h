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
    // Takes a value already written as JSON text the way the bridge writes its messages (ASCII only).
    using TextSink = std::function<void(std::string json_text)>;
    Responder() = default;
    explicit Responder(Sink sink, TextSink text_sink = {});

    void resolve(Json value) const;
    // Answers with a value already written as JSON text (ASCII only, as the bridge writes JSON), so a
    // large answer is not built as a JSON value first. Without a text sink the text is read back and
    // goes to the sink as a value.
    void resolve_text(std::string json_text) const;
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
