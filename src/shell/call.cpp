// shell/call.cpp: answering a call once.
#include "shell/call.h"

#include <atomic>
#include <utility>

namespace quill::shell {

// Shared by the copies of one responder. Whichever copy first swaps `answered` from false to true
// gives the answer, so two threads answering at once still produce one.
struct Responder::Inner {
    Sink sink;
    TextSink text_sink;
    std::atomic<bool> answered { false };

    // Runs when the last copy is gone, so no other thread can still be answering.
    ~Inner()
    {
        if (!answered.load() && sink)
            sink(fail("The command ended without an answer"));
    }
};

Responder::Responder(Sink sink, TextSink text_sink)
    : m_inner(std::make_shared<Inner>())
{
    m_inner->sink = std::move(sink);
    m_inner->text_sink = std::move(text_sink);
}

void Responder::resolve(Json value) const
{
    if (m_inner && !m_inner->answered.exchange(true) && m_inner->sink)
        m_inner->sink(std::move(value));
}

void Responder::resolve_text(std::string json_text) const
{
    // The flag is claimed before the sinks are looked at, so a later resolve or reject is ignored
    // even if this text then fails to parse.
    if (!m_inner || m_inner->answered.exchange(true))
        return;
    if (m_inner->text_sink)
        m_inner->text_sink(std::move(json_text));
    else if (m_inner->sink)
        m_inner->sink(Json::parse(json_text));
}

void Responder::reject(std::string message) const
{
    if (m_inner && !m_inner->answered.exchange(true) && m_inner->sink)
        m_inner->sink(fail(std::move(message)));
}

bool Responder::answered() const { return m_inner && m_inner->answered.load(); }

} // namespace quill::shell
