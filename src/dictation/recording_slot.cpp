// dictation/recording_slot.cpp: RECORDING_SLOT and its transitions (see the header's table).
#include "dictation/recording_slot.h"

#include <atomic>
#include <variant>

#include "common/invariant.h"
#include "common/thread_annotations.h"
#include "dictation/recording_state.h"

namespace quill::dictation {

namespace {

struct Idle { };
struct Reserved {
    std::uint64_t id;
};
using Slot = std::variant<Idle, Reserved, RecordingState>;

// Held for a read, a swap or one queue push; never across a wait.
Mutex g_slot_mutex;
// Never destroyed: a recording still running when the program ends is left as it is (its file
// stays, unfinished), and no capture thread is joined from a static destructor.
Slot* const g_slot QUILL_PT_GUARDED_BY(g_slot_mutex) = new Slot(Idle {});

std::atomic<std::uint64_t> g_next_reservation { 1 };

SlotState state_of(Slot const& slot)
{
    if (std::holds_alternative<Idle>(slot))
        return SlotState::Idle;
    return std::holds_alternative<Reserved>(slot) ? SlotState::Reserved : SlotState::Active;
}

#if QUILL_INVARIANTS_CHECKED
char const* name_of(SlotState state)
{
    switch (state) {
    case SlotState::Reserved: return "Reserved";
    case SlotState::Active: return "Active";
    case SlotState::Idle: break;
    }
    return "Idle";
}

char const* name_of(SlotStep step)
{
    switch (step) {
    case SlotStep::Store: return "store";
    case SlotStep::Release: return "release";
    case SlotStep::Take: return "take";
    case SlotStep::Reserve: break;
    }
    return "reserve";
}

// The header's table. Which reservation may store or release is the calls' own test.
bool is_allowed(SlotStep step, SlotState from, SlotState to)
{
    switch (step) {
    case SlotStep::Reserve: return from == SlotState::Idle && to == SlotState::Reserved;
    case SlotStep::Store: return from != SlotState::Active && to == SlotState::Active;
    case SlotStep::Release: return from == SlotState::Reserved && to == SlotState::Idle;
    case SlotStep::Take: return to == SlotState::Idle;
    }
    return false;
}
#endif

// Every move but a stop's take: the slot gets next, and what it held goes under the lock, which
// is never a recording (destroying one joins the capture thread, which may wait for this lock).
void move_slot(SlotStep step, Slot next) QUILL_REQUIRES(g_slot_mutex)
{
    check_slot_transition(step, state_of(*g_slot), state_of(next));
    QUILL_INVARIANT(!std::holds_alternative<RecordingState>(*g_slot), "no recording is destroyed under the slot's lock");
    *g_slot = std::move(next);
}

} // namespace

void check_slot_transition([[maybe_unused]] SlotStep step, [[maybe_unused]] SlotState from, [[maybe_unused]] SlotState to)
{
#if QUILL_INVARIANTS_CHECKED
    if (!is_allowed(step, from, to)) {
        std::fprintf(stderr, "recording slot: %s may not move %s -> %s\n", name_of(step), name_of(from), name_of(to));
        QUILL_INVARIANT(false, "the recording slot moves only along its table");
    }
#endif
}

RecordingReservation::RecordingReservation(RecordingReservation&& other) noexcept
    : m_id(other.m_id)
    , m_armed(std::exchange(other.m_armed, false))
{
}

RecordingReservation::~RecordingReservation()
{
    if (!m_armed)
        return;
    MutexLock lock(g_slot_mutex);
    if (auto* reserved = std::get_if<Reserved>(g_slot); reserved && reserved->id == m_id)
        move_slot(SlotStep::Release, Idle {});
}

Result<RecordingReservation> reserve_recording_slot()
{
    MutexLock lock(g_slot_mutex);
    if (!std::holds_alternative<Idle>(*g_slot))
        return fail("Already recording");
    auto const id = g_next_reservation.fetch_add(1);
    move_slot(SlotStep::Reserve, Reserved { id });
    return RecordingReservation(id);
}

Result<void> store_recording_state(RecordingReservation&& reservation, RecordingState& state)
{
    reservation.m_armed = false;
    MutexLock lock(g_slot_mutex);
    auto* reserved = std::get_if<Reserved>(g_slot);
    bool const ours = (reserved && reserved->id == reservation.m_id) || std::holds_alternative<Idle>(*g_slot);
    if (!ours)
        return fail("Already recording");
    move_slot(SlotStep::Store, std::move(state));
    return {};
}

Result<RecordingState> take_recording()
{
    Slot taken = Idle {};
    {
        MutexLock lock(g_slot_mutex);
        check_slot_transition(SlotStep::Take, state_of(*g_slot), SlotState::Idle);
        std::swap(taken, *g_slot);   // The recording goes with taken, outside the lock.
    }
    if (auto* state = std::get_if<RecordingState>(&taken))
        return std::move(*state);
    return fail("Not recording");
}

SlotState recording_slot_state()
{
    MutexLock lock(g_slot_mutex);
    return state_of(*g_slot);
}

void forward_samples_to_chunker(std::size_t count, std::uint32_t sample_rate, transcription::BlockFill fill)
{
    MutexLock lock(g_slot_mutex);
    if (auto* state = std::get_if<RecordingState>(g_slot))
        (void)state->worker.sender.send_block(count, sample_rate, fill);
}

} // namespace quill::dictation
