// dictation/recording_slot.cpp: RECORDING_SLOT and its transitions (see the header's table).
#include "dictation/recording_slot.h"

#include <atomic>
#include <variant>

#include "dictation/recording_state.h"

namespace quill::dictation {

namespace {

struct Idle { };
struct Reserved {
    std::uint64_t id;
};
using Slot = std::variant<Idle, Reserved, RecordingState>;

// -- Guarded by g_slot_mutex. Held for a read, a swap or one queue push; never across a wait.
// Never destroyed: a recording still running when the program ends is left as it is (its file
// stays, unfinished), and no capture thread is joined from a static destructor.
std::mutex g_slot_mutex;
Slot& g_slot = *new Slot(Idle {});

std::atomic<std::uint64_t> g_next_reservation { 1 };

} // namespace

RecordingReservation::RecordingReservation(RecordingReservation&& other) noexcept
    : m_id(other.m_id)
    , m_armed(std::exchange(other.m_armed, false))
{
}

RecordingReservation::~RecordingReservation()
{
    if (!m_armed)
        return;
    std::scoped_lock lock(g_slot_mutex);
    if (auto* reserved = std::get_if<Reserved>(&g_slot); reserved && reserved->id == m_id)
        g_slot = Idle {};
}

Result<RecordingReservation> reserve_recording_slot()
{
    std::scoped_lock lock(g_slot_mutex);
    if (!std::holds_alternative<Idle>(g_slot))
        return fail("Already recording");
    auto const id = g_next_reservation.fetch_add(1);
    g_slot = Reserved { id };
    return RecordingReservation(id);
}

Result<void> store_recording_state(RecordingReservation&& reservation, RecordingState& state)
{
    reservation.m_armed = false;
    std::scoped_lock lock(g_slot_mutex);
    auto* reserved = std::get_if<Reserved>(&g_slot);
    bool const ours = (reserved && reserved->id == reservation.m_id) || std::holds_alternative<Idle>(g_slot);
    if (!ours)
        return fail("Already recording");
    g_slot = std::move(state);   // The slot held no recording, so nothing is destroyed here.
    return {};
}

Result<RecordingState> take_recording()
{
    Slot taken = Idle {};
    {
        std::scoped_lock lock(g_slot_mutex);
        std::swap(taken, g_slot);
    }
    if (auto* state = std::get_if<RecordingState>(&taken))
        return std::move(*state);
    return fail("Not recording");
}

SlotState recording_slot_state()
{
    std::scoped_lock lock(g_slot_mutex);
    if (std::holds_alternative<Idle>(g_slot))
        return SlotState::Idle;
    return std::holds_alternative<Reserved>(g_slot) ? SlotState::Reserved : SlotState::Active;
}

void forward_samples_to_chunker(std::size_t count, std::uint32_t sample_rate, transcription::BlockFill fill)
{
    std::scoped_lock lock(g_slot_mutex);
    if (auto* state = std::get_if<RecordingState>(&g_slot))
        (void)state->worker.sender.send_block(count, sample_rate, fill);
}

} // namespace quill::dictation
