// dictation/recording_slot.h: the one place that says whether a dictation recording exists.
//
// States and the calls that move between them:
//   Idle         -> Reserved(id) [reserve_recording_slot]        a start has begun; its id is its own
//   Reserved(id) -> Active       [store_recording_state]         only by the start holding that id
//   Idle         -> Active       [store_recording_state]         a stop took the reservation meanwhile
//   Reserved(id) -> Idle         [release of the reservation]    a failed start, its own id only
//   any          -> Idle         [take_recording]                the first step of every stop
// Always true: at most one recording (and one capture stream) is stored; a stream or a recording is
// never destroyed while the slot's lock is held (destroying a stream joins the capture thread, which
// may be waiting for that lock in forward_samples_to_chunker).
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "transcription/block_queue.h"

namespace quill::dictation {

// One running recording (dictation/recording_state.h).
struct RecordingState;

enum class SlotState { Idle, Reserved, Active };

// The calls of the table above that move the slot.
enum class SlotStep { Reserve, Store, Release, Take };

// Every move of the slot is checked with this where invariants are (common/invariant.h): a move
// outside the table aborts with the step and both states. Elsewhere it does nothing.
void check_slot_transition(SlotStep step, SlotState from, SlotState to);

// Held by a start from the reservation on. Going away while armed, it puts a slot still reserved
// under its own id back to Idle; a slot that a stop or another start has taken over is left alone.
class RecordingReservation {
public:
    RecordingReservation(RecordingReservation&& other) noexcept;
    RecordingReservation& operator=(RecordingReservation&&) = delete;
    RecordingReservation(RecordingReservation const&) = delete;
    ~RecordingReservation();

    std::uint64_t id() const { return m_id; }

private:
    friend Result<RecordingReservation> reserve_recording_slot();
    friend Result<void> store_recording_state(RecordingReservation&& reservation, RecordingState& state);
    explicit RecordingReservation(std::uint64_t id)
        : m_id(id)
    {
    }
    std::uint64_t m_id;
    bool m_armed { true };
};

// From Idle: Reserved with a new id. Otherwise "Already recording" and nothing changes.
Result<RecordingReservation> reserve_recording_slot();

// Moves state into the slot when the slot is still reserved under this reservation's id, or Idle
// (a stop took the reservation away and nobody else started). When another start or recording holds
// the slot, fails with "Already recording" and leaves state with the caller, who drops it outside
// the lock. Consumes the reservation either way.
Result<void> store_recording_state(RecordingReservation&& reservation, RecordingState& state);

// The first step of every stop: the slot becomes Idle; the recording when it was Active, otherwise
// "Not recording".
Result<RecordingState> take_recording();

SlotState recording_slot_state();
inline bool is_recording_slot_idle() { return recording_slot_state() == SlotState::Idle; }

// Capture thread: while a recording is Active, sends its live worker a mono block of count samples
// at sample_rate, which fill writes straight into the worker's queue (never waits for the worker;
// a closed queue drops the block). Otherwise the block is dropped and fill is not called.
void forward_samples_to_chunker(std::size_t count, std::uint32_t sample_rate, transcription::BlockFill fill);

} // namespace quill::dictation
