// Waking the other side of a DetServiceMailbox instead of letting it poll.
// A flag of the block is a 4-byte aligned 32-bit word in memory both
// processes map, so it serves as a futex word as it is: the layout does not
// change, and a side that never calls these functions still works with one
// that does.
//
// The host wakes `event.pending` after it announced an event and while it
// stops; it sleeps on the same word until the client's take. A client that
// stores 0 into `event.pending` and then calls MailboxWake on it ends the
// host's wait at once; a client that only stores 0 is seen at the host's next
// re-check (every millisecond). A client may sleep on the word with
// MailboxWaitWhile (value 0) until the host announces the next event.
//
// Both calls are plain system calls: no allocation, no lock, callable from
// any thread of either process.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>

/// Wakes every thread, of this or the other process, that sleeps in
/// MailboxWaitWhile on `field`. Call it after the MailboxStore it announces.
inline void MailboxWake(int32_t& field)
{
    // Not FUTEX_PRIVATE: the sleeper may be in the other process.
    ::syscall(SYS_futex, &field, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

/// Sleeps while `field` holds `value`, for at most `timeoutUs` microseconds;
/// returns at once when it holds another value. It may also return early
/// (a signal, a wake meant for a change the caller does not wait for): the
/// caller reads the field again with MailboxLoad and decides.
inline void MailboxWaitWhile(const int32_t& field, int32_t value, uint32_t timeoutUs)
{
    const timespec limit{static_cast<time_t>(timeoutUs / 1000000u), static_cast<long>(timeoutUs % 1000000u) * 1000};
    ::syscall(SYS_futex, const_cast<int32_t*>(&field), FUTEX_WAIT, value, &limit, nullptr, 0);
}
