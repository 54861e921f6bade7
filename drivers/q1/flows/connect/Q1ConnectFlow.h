// CQ1ConnectFlow: the connection tasks of Q1_FSM. The broadcast search
// (kSearching: the client answers with the found panel, or the configured
// address is tried after 3 s), the connect with its handshake, the address
// update of a found panel that names another host, the process switch and
// the configuration read (kConnecting), the disconnect, and the loss of the
// link. A failed connect posts kMsgConnectFailed with its task end, which takes the
// machine back to kNotConnected.
//
// No state of its own: the configuration records and the configuration-valid
// flag are the detector's, shared with the found-device sink and the
// configuration tasks; the connection's data sink stays the detector.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow).
// Threads: every action on Q1_FSM's thread.
#pragma once

#include <cstdint>

#include "drivers/q1/flows/Q1Flow.h"
#include "drivers/shared/wait/StepWait.h"

namespace q1 {

class CQ1ConnectFlow final : public CQ1Flow {
public:
    explicit CQ1ConnectFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1ConnectFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ1FlowSet::Connect); }

    // --- Q1_FSM actions ------------------------------------------------------
    /// The search (kSearching), the connect (kConnecting), disconnect and link loss (to kNotConnected).
    int32_t StartSearch();
    int32_t WaitSearch();
    int32_t StartConnect();
    int32_t WaitConnect();
    int32_t Disconnect();
    int32_t OnLinkLost();

    /// The flow's step waits (drivers/q1/flows/Q1FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ1ConnectFlow>;
        /// The process switch (any answer) and the user block read;
        /// kConnectRead when the block came.
        static constexpr int32_t kConnectRead = 2;
        static const Wait kConnect[2];
    };

private:
    /// The connect failed with `code`: kMsgConnectFailed, the task failed, Unknown.
    void FailConnect(int32_t code);
    /// No parked answers, then the user block read (0x75) sent.
    void SendReadConfig();
};

} // namespace q1
