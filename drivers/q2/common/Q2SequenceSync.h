// The sequence-number sync of a Q2 command link: the counter starts again
// at 0, the parked answers and the steps afresh, and the sync request goes
// out with number 0 - to the panel the link is connected to, or through the
// connection's broadcast while a panel is being found. A sync that did not
// go out still moves the counter on by one, as a sent one would.
//
// Any driver of Q2 frames uses them over its CQ2CommandLink.
// Threads: the driver's state machine's.
#pragma once

namespace q2 {

class CQ2CommandLink;

/// The sync to the connected panel (within the link's send budget);
/// whether it went out.
bool SendSyncSeqNo(CQ2CommandLink& link);
/// The sync through the connection's broadcast (within 100 ms); whether it
/// went out.
bool BroadcastSyncSeqNo(CQ2CommandLink& link);

} // namespace q2
