// The test controls of the mount table: root's IOCTL_STANDIN_* codes, the
// faults they arm and the recording of requests. Compiled only into the
// test builds of the stand-ins (TV_STANDIN_TEST_CONTROLS); a shipped
// stand-in carries none of this code.
#include "mount_table.h"

#include "mount_table_controls.h"

#include "base/wipe.h"

#if !defined(TV_STANDIN_TEST_CONTROLS)
#error "the test controls are compiled only into a test build"
#endif

namespace tv::standin::controls {
namespace {

// Armed is tested on its own because a zeroed fault has Function 0, which would otherwise pass for
// any function and fire on every request.
bool Matches(const Fault& fault, uint32_t function) {
    return fault.Armed != 0 && (fault.Function == StandinAnyFunction || fault.Function == function);
}

void Disarm(Fault* fault) {
    __builtin_memset(fault, 0, sizeof(*fault));
}

// Keeps the request as it arrived; the copy it replaces may hold a password.
void RecordRequest(State* state, uint32_t function, const uint8_t* buffer, uint32_t inputLength) {
    // Wiping first matters when the new request is shorter: the copy below overwrites only its own
    // length, so the tail of an earlier password would survive.
    WipeObject(state->LastBytes);
    state->Last.Code = DriverControlCode(function);
    // The length as sent, even when it exceeds LastBytes and the copy is cut short; readers must
    // clamp it.
    state->Last.Length = inputLength;
    __builtin_memcpy(state->LastBytes, buffer,
                     inputLength < sizeof(state->LastBytes) ? inputLength
                                                            : sizeof(state->LastBytes));
}

} // namespace

// Runs before the record size check, so a request too short to be answered is still recorded and
// still uses up an armed fault. Returning true skips the handler, leaving the mount table
// untouched.
bool BeforeLibraryRequest(State* state, uint32_t function, const uint8_t* buffer,
                          uint32_t inputLength) {
    if (state->RecordRequests != 0) {
        RecordRequest(state, function, buffer, inputLength);
    }
    if (Matches(state->FailNext, function)) {
        Disarm(&state->FailNext);
        ++state->Counters.FaultsFired;
        return true;
    }
    return false;
}

// The handler has already run, so only the reply changes: a successful mount given a failing
// status still holds its letter.
void AfterLibraryRequest(State* state, uint32_t function, uint8_t* buffer, uint32_t size) {
    const bool statusReply =
        function == StandinFunctionMount || function == StandinFunctionDismount;
    if (statusReply && Matches(state->SetStatus, function)) {
        const int32_t status = state->SetStatus.Status;
        // Overwrites the first four bytes of the reply, so Status has to lead both the mount and
        // the dismount record.
        __builtin_memcpy(buffer, &status, sizeof(status));
        Disarm(&state->SetStatus);
    }
    if (Matches(state->SetReplyByte, function)) {
        // The caller has checked that the buffer holds size bytes. An offset at or past size
        // writes nothing, yet the fault is spent.
        if (state->SetReplyByte.Offset < size) {
            buffer[state->SetReplyByte.Offset] = state->SetReplyByte.Value;
        }
        Disarm(&state->SetReplyByte);
    }
}

// Reads a record of the stand-in's own codes from the request bytes.
template <class Record>
bool ReadRecord(const uint8_t* buffer, uint32_t inputLength, Record* record) {
    if (inputLength < sizeof(Record)) {
        return false;
    }
    __builtin_memcpy(record, buffer, sizeof(Record));
    return true;
}

Outcome StandinRequest(State* state, uint32_t code, uint8_t* buffer, uint32_t inputLength,
                       uint32_t outputLength, const VaultHooks& hooks) {
    switch (code) {
    case IOCTL_STANDIN_FAIL_NEXT: {
        StandinFaultRecord record;
        if (!ReadRecord(buffer, inputLength, &record) || record.Function >= StandinFunctionCount) {
            return {false, 0};
        }
        Disarm(&state->FailNext);
        state->FailNext.Armed = 1;
        state->FailNext.Function = record.Function;
        return {true, 0};
    }
    case IOCTL_STANDIN_SET_STATUS: {
        StandinStatusRecord record;
        // Accepts any, mount or dismount; a status armed for another function would never fire, as
        // only these two replies carry one.
        if (!ReadRecord(buffer, inputLength, &record) ||
            record.Function > StandinFunctionDismount) {
            return {false, 0};
        }
        Disarm(&state->SetStatus);
        state->SetStatus.Armed = 1;
        state->SetStatus.Function = record.Function;
        state->SetStatus.Status = record.Status;
        return {true, 0};
    }
    case IOCTL_STANDIN_SET_REPLY_BYTE: {
        StandinReplyByteRecord record;
        if (!ReadRecord(buffer, inputLength, &record) || record.Function >= StandinFunctionCount) {
            return {false, 0};
        }
        Disarm(&state->SetReplyByte);
        state->SetReplyByte.Armed = 1;
        state->SetReplyByte.Function = record.Function;
        state->SetReplyByte.Offset = record.Offset;
        state->SetReplyByte.Value = record.Value;
        return {true, 0};
    }
    case IOCTL_STANDIN_READ_COUNTERS:
        if (outputLength < sizeof(StandinCounters)) {
            return {false, 0};
        }
        __builtin_memcpy(buffer, &state->Counters, sizeof(StandinCounters));
        return {true, sizeof(StandinCounters)};
    case IOCTL_STANDIN_RESET:
        // A hook running outside the lock returns to code that still writes to its slot, so
        // clearing the table now would let a half-finished mount reappear after the reset.
        if (AnyBusy(state)) {
            return {false, 0}; // a mount or dismount is under way: try again
        }
        // Must precede ResetState, which zeroes the InUse flags that show what to release. The
        // result is ignored because every letter is emptied regardless.
        if (hooks.Release != nullptr) {
            for (uint32_t index = 0; index < DriveCount; ++index) {
                if (state->Slots[index].InUse != 0) {
                    hooks.Release(hooks.Context, index, true);
                }
            }
        }
        ResetState(state);
        return {true, 0};
    case IOCTL_STANDIN_LAST_REQUEST: {
        if (state->RecordRequests == 0 || outputLength < sizeof(StandinLastRequest)) {
            return {false, 0};
        }
        uint32_t stored = state->Last.Length;
        if (stored > sizeof(state->LastBytes)) {
            stored = sizeof(state->LastBytes);
        }
        // Cannot wrap, since outputLength was checked above. With a 100-byte request stored and
        // room for 40, 40 bytes are copied while Last.Length still says 100, which shows the
        // reader that the copy was cut.
        const uint32_t room = outputLength - uint32_t(sizeof(StandinLastRequest));
        const uint32_t copied = stored < room ? stored : room;
        __builtin_memcpy(buffer, &state->Last, sizeof(StandinLastRequest));
        __builtin_memcpy(buffer + sizeof(StandinLastRequest), state->LastBytes, copied);
        return {true, uint32_t(sizeof(StandinLastRequest)) + copied};
    }
    default:
        // Unknown codes share entry 0 with the control codes that HandleControl turns away.
        ++state->Counters.Requests[0];
        return {false, 0};
    }
}

} // namespace tv::standin::controls
