// CDetectorQ2: construction, teardown, posting, and the small services the
// flows and the modes share: attribute access by id (any thread) and the
// client events without a task.
#include "drivers/q2/detector/DetectorQ2.h"

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdCmdManager.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2Services.h"
#include "drivers/q2/flows/Q2FlowSet.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "drivers/q2/flows/transfer/Q2UpdateFile.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/Job.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
/// The pause after the control release at teardown, in ms.
constexpr uint32_t kReleasePauseMs = 100;
}

CDetectorQ2::CDetectorQ2()
    : drv::CCalibrationSinkBase<CDetectorQ2>("CDetectorQ2"), m_machineWaits(m_link, [this] {
          if (IsBeingDestroyed()) return true;
          CFsm* fsm = MainFsm();
          FsmControlBlock* block = fsm != nullptr ? fsm->Block() : nullptr;
          return block == nullptr || block->stopFlag.load();
      })
{
    m_resumeState.BindGetter([this] {
        const bool resumable = ReadAttrInt(ids::Attr_State) != ids::Enm_State_Unknown &&
                               ReadAttrInt(ids::Attr_ConnState) > FpdConnState_NotConnected;
        return resumable ? m_shared.savedDetectorState.load(std::memory_order_relaxed) : ids::Enm_State_Unknown;
    });
    m_modes.Preset(MakeMode<NormalAcquire>());
    m_taskTracker = std::make_unique<CQ2TaskTracker>(m_taskHost);
    m_updateFileHost = MakeUpdateFileHost(*this);
    m_updateFile = std::make_unique<CQ2UpdateFile>(*m_updateFileHost);
    m_transferContext = std::make_unique<FileTransferContext>(MakeTransferPort(*this));
    m_calibrationHost = MakeCalibrationHost(*this);
    m_calibrationSetup = std::make_unique<CQ2CalibrationSetup>(*m_calibrationHost);
    BindGateHooks();
    m_flows = std::make_unique<CQ2FlowSet>(*this);
}

CDetectorQ2::~CDetectorQ2()
{
    try {
        // From here on the sinks and OnDeviceFound return at once: the
        // plug-ins that call them are unloaded only further down. The
        // corrected frames are still taken (drv::CCalibrationSinkBase).
        m_destroying.store(true);
        // The panel is released before the machines stop. The pause that
        // gives it time is taken only when there was a link to release it
        // over, so that an object that never connected goes at once.
        IFpdConnection* connection = Connection();
        const bool linked = connection != nullptr && connection->IsConnected();
        ReleaseControl();
        if (linked) platform::Sleep(kReleasePauseMs);
        if (m_imageFsmJob) m_imageFsmJob->Stop();
        if (m_imageFsm) m_imageFsm->Stop();
        // Q2_FSM, then the plug-ins' threads and the image output.
        StopActivity();
        m_modes.Clear();
        if (m_taskTracker) {
            // Under the command lock: an Invoke that a client still makes
            // finds no tracker and is refused.
            CAutoLock lock(CommandLock());
            m_taskTracker->Clear();
            m_taskTracker.reset();
        }
        m_imageFsmJob.reset();
        m_imageFsm.reset();
        // The framework's teardown saves the configuration, which reads the
        // members bound to configuration items: it runs while they exist.
        DestroyUnderCommandLock();
    } catch (...) {
        // The log has gone with the managers; nothing is left to report to.
    }
}

// ---------------------------------------------------------------------------
// Own virtual operations

void CDetectorQ2::OnOffsetFramesDone()
{
    try {
        if (m_modes.CurrentId() == kModeOffsetTemplate)
            Post(q2msg::kMsgOffsetFramesDone);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "OnOffsetFramesDone");
    }
}

// ---------------------------------------------------------------------------
// Services

void CDetectorQ2::PostImage(uint32_t message)
{
    if (m_imageFsm) m_imageFsm->Post(message);
}

void CDetectorQ2::PostImageWithData(uint32_t message, uint32_t data, uint32_t dataEx)
{
    if (m_imageFsm) m_imageFsm->PostWithData(message, data, dataEx);
}

FsmMessage CDetectorQ2::ImageMessage()
{
    const FsmControlBlock* block = m_imageFsm ? m_imageFsm->Block() : nullptr;
    return block != nullptr ? block->currentMessage : FsmMessage{};
}

int32_t CDetectorQ2::ImageState() { return m_imageFsm ? m_imageFsm->CurrentState() : 0; }

int32_t CDetectorQ2::ReadAttrInt(int32_t attrId) const
{
    const CAttr* attr = Attribute.GetAt(attrId);
    return attr != nullptr ? attr->GetInt() : 0;
}

void CDetectorQ2::WriteAttrInt(int32_t attrId, int32_t value)
{
    if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetInt(value);
}

void CDetectorQ2::WriteAttrDouble(int32_t attrId, double value)
{
    if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetDouble(value);
}

// A text attribute's own lock guards its text.
std::string CDetectorQ2::ReadAttrText(int32_t attrId) const
{
    const CAttr* attr = Attribute.GetAt(attrId);
    return attr != nullptr ? attr->GetString() : std::string();
}

void CDetectorQ2::WriteAttrText(int32_t attrId, const std::string& value)
{
    if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetString(value);
}

void CDetectorQ2::FireEvent(int32_t eventId, int32_t param1, int32_t param2, const char* text, const void* data,
                            int32_t length)
{
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(eventId, text, param1, param2, const_cast<void*>(data), length);
}

CDetectorQ2* CDetectorQ2::FromFsmOwner(FsmControlBlock* block)
{
    if (block == nullptr || block->owner == nullptr) return nullptr;
    // The machines are built with the CDetectorBase as their owner.
    return static_cast<CDetectorQ2*>(static_cast<CDetectorBase*>(block->owner));
}

void CDetectorQ2::LogActionFailure(FsmControlBlock* block, const char* what) noexcept
{
    drv::LogActionCaught(Log.Get(), "CDetectorQ2", block, what);
}


} // namespace q2
