// CDetectorQ2's state helpers that every flow uses, and the
// release of the panel's control (the connect flow's and the teardown's).
#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/events/FpdEventManager.h"
#include "platform/log/Log.h"

namespace q2 {

// ---------------------------------------------------------------------------
// Shared pieces

void CDetectorQ2::EnterBusy() { ChangeState(ids::Enm_State_Busy, false); }

void CDetectorQ2::SetReady() { ChangeState(ids::Enm_State_Ready, false); }

void CDetectorQ2::RestoreState() { ChangeState(m_resumeState.Get(), false); }

void CDetectorQ2::FireClient(int32_t event, int32_t param1, int32_t param2, const void* data, int32_t length)
{
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(event, nullptr, param1, param2, const_cast<void*>(data), length);
}

bool CDetectorQ2::ReleaseControl()
{
    IFpdConnection* connection = Connection();
    {
        // Not interleaved with a client's command; the close waits for the
        // receive thread, which may sit in a client callback that invokes a
        // command, so it runs after the lock is released.
        CAutoLock lock(CommandLock());
        m_flows->ImageChannel().TakeSequenceFrames();
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Release Control");
        m_link.SendControlRelease();
    }
    if (connection != nullptr) connection->Close();
    return true;
}

} // namespace q2
