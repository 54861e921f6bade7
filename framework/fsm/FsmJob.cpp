#include "framework/fsm/FsmJob.h"

// The base gets the machine's address before the member is built; it only
// keeps it.
CFsmJob::CFsmJob() : CJob(nullptr, nullptr, &m_fsm)
{
    CurrentMessage.Bind([this] { return Message().message; });
    Data.Bind([this] { return Message().Data(); });
    DataEx.Bind([this] { return Message().DataEx(); });
    CurrentState.Bind([this] { return m_fsm.CurrentState(); });
    Fsm.Bind([this] { return &m_fsm; });
}

// Stopped while the machine still exists (the base's own stop comes after
// the member is gone).
CFsmJob::~CFsmJob() { Stop(); }

FsmMessage CFsmJob::Message()
{
    const FsmControlBlock* block = m_fsm.Block();
    return block != nullptr ? block->currentMessage : FsmMessage{0, 0, 0, 0};
}
