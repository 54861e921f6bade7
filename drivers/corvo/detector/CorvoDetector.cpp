// corvo::CDetectorQ2: construction and teardown, the hooks, the sinks as far
// as they are built, the task mechanics (a request's start, the step waits'
// host, a task's end, the stop request, the machine's stop and pauses),
// posting (a task result marks its command's task ended), the owner lookup
// of the row adapter and the test seams.
#include "drivers/corvo/detector/CorvoDetector.h"

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/modes/CorvoModes.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/shared/util/Caught.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// The pause after the control release in the teardown, in ms.
constexpr uint32_t kReleasePauseMs = 100;

} // namespace

CDetectorQ2::CDetectorQ2(const CorvoBuild& build)
    : drv::CCalibrationSinkBase<CDetectorQ2>("CDetectorQ2"), m_build(build)
{
    ResumeState.BindGetter([this] { return GetResumeState(); });
    m_modes.Preset(MakeAcquireMode(m_modeHost, corvomode::kNormal));
    m_templateModes = [this](int32_t kind) { return MakeAcquireMode(m_modeHost, kind); };
    m_flows = std::make_unique<CCorvoFlowSet>(*this);
}

CDetectorQ2::~CDetectorQ2() { Teardown(); }

void CDetectorQ2::Teardown() noexcept
{
    try {
        // From here on the sinks and OnDeviceFound return at once: the
        // plug-ins that call them are destroyed only further down. The
        // corrected frames are still taken (drv::CCalibrationSinkBase).
        m_destroying.store(true);
        // 1. The panel is released (and the connection closed) while the
        // machine still runs. The pause that gives the panel time is taken
        // only when there was a link to release it over, so that an object
        // that never connected goes at once.
        m_shared.reconnecting.store(false, std::memory_order_relaxed);
        IFpdConnection* connection = Connection();
        const bool linked = connection != nullptr && connection->IsConnected();
        ReleaseControl();
        if (linked) platform::Sleep(kReleasePauseMs);
        // 2. The machine's job, then the plug-ins' threads and the image
        // output.
        StopActivity();
        // 3. The owned objects.
        m_modes.Clear();
        // 4-5. The framework's teardown saves the configuration while the
        // bound members still exist; the members go after it.
        DestroyUnderCommandLock();
    } catch (...) {
        // The log has gone with the managers; nothing is left to report to.
    }
}

void CDetectorQ2::Caught(const char* operation) noexcept { drv::LogCaught(Log.Get(), "CDetectorQ2", operation); }

int32_t CDetectorQ2::GetResumeState() const
{
    if (State.Get() != ids::Enm_State_Unknown && ConnState.Get() > ids::Enm_ConnState_NotConnected)
        return m_shared.savedDetectorState.load(std::memory_order_relaxed);
    return ids::Enm_State_Unknown;
}

void CDetectorQ2::InstallPlainMode(bool normalOnly)
{
    const bool freeSync = !normalOnly && ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync;
    m_modes.Install(MakeAcquireMode(m_modeHost, freeSync ? corvomode::kFreeSync : corvomode::kNormal));
}

// ---------------------------------------------------------------------------
// Hooks

void CDetectorQ2::OnOffsetFramesDone()
{
    try {
        if (m_modes.CurrentId() == corvomode::kOffsetTemplate) Post(corvomsg::kMsgOffsetFramesDone);
    } catch (...) {
        Caught("OnOffsetFramesDone");
    }
}

bool CDetectorQ2::IsPassingState(int32_t state) const
{
    using namespace corvostate;
    return IsOneOf(static_cast<uint32_t>(state),
                   {kCheckingLeftOverImages, kFetchingLeftOverFrames, kWakingUp, kSwitchingCorrection});
}

// ---------------------------------------------------------------------------
// Sinks. Each returns at once once the teardown has begun; what a panel's
// bytes do comes with the receive path.


// CheckPacket: CorvoLink.cpp.

// OnPacket: CorvoReceive.cpp.

void CDetectorQ2::OnImage(const uint16_t* /*pixels*/, int32_t /*pixelCount*/, int32_t /*bytesPerPixel*/) {}



// ---------------------------------------------------------------------------
// Task mechanics: the start of a request, the step waits' host, a task's
// end, the stop request, the machine's stop and pauses (the machine's thread)

int32_t CDetectorQ2::StartRequest(q2::CQ2Request& request, int32_t ackTimeoutMs, const char* startText,
                                  int32_t failCommand)
{
    return StartRequest([&] { return m_link.Send(request); }, ackTimeoutMs, startText, failCommand);
}

int32_t CDetectorQ2::StartRequest(const std::function<bool()>& send, int32_t ackTimeoutMs, const char* startText,
                                  int32_t failCommand)
{
    // A start that names its command fails that one, whichever command the
    // gate has made current since the message was posted.
    struct StartCommand {
        int32_t& slot;
        ~StartCommand() { slot = 0; }
    } named{m_stepHost.startCommand};
    named.slot = failCommand;
    return m_stepWaits.StartRequest(send, ackTimeoutMs, startText);
}

void CDetectorQ2::StepHost::StepFail(int32_t code)
{
    if (startCommand != 0)
        Target().FailTask(startCommand, code);
    else
        Target().FailTask(code);
}

void CDetectorQ2::StepHost::StepState(int32_t state)
{
    if (state == drv::kResumeState)
        Target().RestoreState();
    else
        Target().UpdateDetectorState(state, false);
}

void CDetectorQ2::FailTask(int32_t code) { FailTask(m_shared.currentCommand.load(), code); }

void CDetectorQ2::FailTask(int32_t command, int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), static_cast<uint32_t>(code));
}

void CDetectorQ2::SucceedTask()
{
    const int32_t command = m_shared.currentCommand.exchange(0, std::memory_order_relaxed);
    if (command != 0) SucceedTask(command);
}

void CDetectorQ2::SucceedTask(int32_t command)
{
    PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(command), 0);
}

void CDetectorQ2::CancelTask() { CancelTask(m_shared.currentCommand.load(std::memory_order_relaxed)); }

void CDetectorQ2::CancelTask(int32_t command)
{
    PostWithData(corvomsg::kMsgTaskCanceled, static_cast<uint32_t>(command), 0);
}

void CDetectorQ2::StampStep() { Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed); }

bool CDetectorQ2::SendStop()
{
    ResetAckState();
    m_shared.sequenceFrameCount.store(0, std::memory_order_relaxed);
    q2::CQ2RequestT<q2::Q2CMD_STOP> stop;
    if (SendCmd(stop)) return true;
    FailTask(fpd::kTaskTimeout);
    return false;
}

bool CDetectorQ2::MachineStopping()
{
    if (IsBeingDestroyed()) return true;
    CFsm* fsm = MainFsm();
    FsmControlBlock* block = fsm != nullptr ? fsm->Block() : nullptr;
    return block == nullptr || block->stopFlag.load();
}

bool CDetectorQ2::PauseOnMachine(uint32_t ms) { return m_waits.PausePolling(ms); }


// ---------------------------------------------------------------------------
// Posting and the machine

void CDetectorQ2::PostWithData(uint32_t message, uint32_t data, uint32_t dataEx)
{
    // Marked before the result is queued: by the time the client can start
    // another task (with the same command, perhaps) this one counts as ended.
    if (IsOneOf(message, {corvomsg::kMsgTaskSucceeded, corvomsg::kMsgTaskFailed, corvomsg::kMsgTaskCanceled}))
        m_shared.currentCommand.MarkEnded(static_cast<int32_t>(data));
    CDetectorBase::PostWithData(message, data, dataEx);
}

uint64_t CDetectorQ2::PostStop()
{
    // Counted before it is queued: the machine's thread may take it at once.
    m_shared.stopsQueued.fetch_add(1, std::memory_order_acq_rel);
    const uint64_t queued = Post(corvomsg::kMsgStopAcq);
    if (queued == 0) m_shared.stopsQueued.fetch_sub(1, std::memory_order_acq_rel);
    return queued;
}

CDetectorQ2* CDetectorQ2::FromFsmOwner(FsmControlBlock* block)
{
    if (block == nullptr || block->owner == nullptr) return nullptr;
    // The machine is built with the CDetectorBase as its owner.
    return static_cast<CDetectorQ2*>(static_cast<CDetectorBase*>(block->owner));
}

void CDetectorQ2::LogActionFailure(FsmControlBlock* block, const char* what) noexcept
{
    drv::LogActionCaught(Log.Get(), "CDetectorQ2", block, what);
}

// ---------------------------------------------------------------------------
// Attribute access

int32_t CDetectorQ2::ReadAttrInt(int32_t attrId) const
{
    const CAttr* attr = Attribute.GetAt(attrId);
    return attr != nullptr ? attr->GetInt() : 0;
}

std::string CDetectorQ2::ReadAttrText(int32_t attrId) const
{
    const CAttr* attr = Attribute.GetAt(attrId);
    return attr != nullptr ? attr->GetString() : std::string();
}

void CDetectorQ2::WriteAttrInt(int32_t attrId, int32_t value)
{
    if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetInt(value);
}

// ---------------------------------------------------------------------------
// Test seams

void CDetectorQ2::SetMachineState(int32_t state)
{
    CFsm* fsm = MainFsm();
    if (FsmControlBlock* block = fsm != nullptr ? fsm->Block() : nullptr) block->currentState = state;
}

} // namespace corvo
