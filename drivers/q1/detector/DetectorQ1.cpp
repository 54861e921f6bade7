// CDetectorQ1: construction (with its flows) and teardown, the attribute
// binding, the start of Q1_FSM and of the calibration plug-in, posting, the
// task conventions and the test seams.
#include "drivers/q1/detector/DetectorQ1.h"

#include <memory>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/detector/Q1RecordFields.h"
#include "drivers/q1/flows/Q1FlowSet.h"
#include "drivers/q1/fsm/Q1FsmTables.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/proto/Q1FrameSplitter.h"
#include "drivers/shared/util/Caught.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/Job.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

constexpr const char* kSdkVersion = "4.1.0.7921";
/// The pause between two looks at a running firmware upgrade, and after the
/// stop of a continuous acquisition, in ms.
constexpr uint32_t kTeardownPauseMs = 200;
constexpr uint8_t kAcknowledged = 0x80;

} // namespace

CDetectorQ1::CDetectorQ1()
    : drv::CCalibrationSinkBase<CDetectorQ1>("CDetectorQ1"), m_flows(std::make_unique<CQ1FlowSet>(*this))
{
}

CDetectorQ1::~CDetectorQ1() { Teardown(); }

void CDetectorQ1::Teardown() noexcept
{
    try {
        // 1. A firmware upgrade is waited out; its acknowledgements still
        // reach the sinks.
        int32_t state = MachineState();
        while (state >= static_cast<int32_t>(q1state::kEnteringUpgrade) &&
               state <= static_cast<int32_t>(q1state::kUpgradeState18)) {
            platform::Sleep(kTeardownPauseMs);
            state = MachineState();
        }
        // 2. A continuous acquisition is stopped on the panel.
        IFpdConnection* connection = LinkConnection();
        const bool acquiring = state == static_cast<int32_t>(q1state::kAcquiring) ||
                               state == static_cast<int32_t>(q1state::kImageReceived);
        if (connection != nullptr && acquiring && AcquisitionType() == q1acq::kTypeContinuous &&
            connection->IsConnected()) {
            CQ1RequestT<kQ1CmdStopAcq> stop;
            SendCmd(stop);
            platform::Sleep(kTeardownPauseMs);
        }
        // 3. From here on the sinks and OnDeviceFound return at once: the
        // plug-ins that call them are destroyed only further down. The
        // corrected frames are still taken (drv::CCalibrationSinkBase).
        m_destroying.store(true);
        if (connection != nullptr) connection->Close();
        // 4. The machine's job, then the plug-ins' threads and the image
        // output (StopActivity stops the job again, harmlessly).
        StopActivity();
        // 5. The framework's teardown saves the configuration while the
        // members still exist; the members go after it.
        DestroyUnderCommandLock();
    } catch (...) {
        // The log has gone with the managers; nothing is left to report to.
    }
}

void CDetectorQ1::Caught(const char* operation) noexcept { drv::LogCaught(Log.Get(), "CDetectorQ1", operation); }

void CDetectorQ1::FireEvent(int32_t eventId, int32_t param1, int32_t param2, const char* text, const void* data,
                            int32_t length)
{
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(eventId, text, param1, param2, const_cast<void*>(data), length);
}

// ---------------------------------------------------------------------------
// Start-up

int32_t CDetectorQ1::InitAttributes()
{
    try {
        if (CFpdAttrManager* attrs = AttrManager.Get()) {
            const std::vector<std::string> failed = BindQ1Records(*attrs, m_records);
            if (CLog* log = Log.Get())
                for (const std::string& key : failed)
                    log->alarm("CDetectorQ1::InitAttributes: %s cannot be bound", key.c_str());
        }
        WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
        return 0;
    } catch (...) {
        Caught("InitAttributes");
        return 0;
    }
}

int32_t CDetectorQ1::StartMonitor()
{
    try {
        if (!CreateFsm()) return MachineStartFailed();
        ShowMainFsmState();
        if (CLog* log = Log.Get()) log->info("SDK Version: %s ", kSdkVersion);
        return 0;
    } catch (...) {
        Caught("StartMonitor");
        return -1;
    }
}

bool CDetectorQ1::CreateFsm()
{
    CFsm* existing = MainFsm();
    if (existing != nullptr && existing->Block() != nullptr) return false;
    return StartMainFsm("Q1_FSM", WorkDir(), &Q1EneTable(), &Q1TransTable());
}

bool CDetectorQ1::InitCalibrationObj()
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return true;
    std::string subset;
    ConfiguredSubset(subset);
    const int32_t width = ReadAttrInt(ids::Attr_Width);
    const int32_t height = ReadAttrInt(ids::Attr_Height);
    calibration->Init(static_cast<ICalibrationEventSink*>(this), width, height, width, height, WorkDir().c_str(),
                      subset.c_str(), ReadAttrInt(ids::Cfg_LogLevel));
    return true;
}

// ---------------------------------------------------------------------------
// The connection's frame cut. Returns at once once the teardown has begun.

bool CDetectorQ1::CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength)
{
    if (IsBeingDestroyed()) return false;
    try {
        return SplitQ1Frame(data, length, complete, packetLength,
                            m_dataBytesPerPacket.load(std::memory_order_relaxed));
    } catch (...) {
        Caught("CheckPacket");
        return false;
    }
}

// ---------------------------------------------------------------------------
// Task conventions

int32_t CDetectorQ1::StartRequest(CQ1Request& request)
{
    SetDetectorState(ids::Enm_State_Busy);
    ResponseRing().Clear();
    SendCmd(request);
    Steps().Restart();
    return 1;
}

// ---------------------------------------------------------------------------
// Posting and the machine

CDetectorQ1* CDetectorQ1::FromFsmOwner(FsmControlBlock* block)
{
    if (block == nullptr || block->owner == nullptr) return nullptr;
    // The machine is built with the CDetectorBase as its owner.
    return static_cast<CDetectorQ1*>(static_cast<CDetectorBase*>(block->owner));
}

void CDetectorQ1::LogActionFailure(FsmControlBlock* block, const char* what) noexcept
{
    drv::LogActionCaught(Log.Get(), "CDetectorQ1", block, what);
}

// ---------------------------------------------------------------------------
// Shared state

DeviceConfigRecord CDetectorQ1::ConfigRecord(Record which)
{
    CAutoLock lock(AttrLock());
    return m_records[static_cast<size_t>(which)];
}

void CDetectorQ1::SetAcquisition(int32_t mode, int32_t type)
{
    m_acqMode.store(mode, std::memory_order_relaxed);
    m_acqType.store(type, std::memory_order_relaxed);
}

bool CDetectorQ1::InAcq2Flow() const
{
    return ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 &&
           ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep;
}

int32_t CDetectorQ1::ReadAttrInt(int32_t attrId) const
{
    const CAttr* attr = Attribute.GetAt(attrId);
    return attr != nullptr ? attr->GetInt() : 0;
}

std::string CDetectorQ1::ReadAttrText(int32_t attrId) const
{
    const CAttr* attr = Attribute.GetAt(attrId);
    return attr != nullptr ? attr->GetString() : std::string();
}

void CDetectorQ1::WriteAttrInt(int32_t attrId, int32_t value)
{
    if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetInt(value);
}

bool CDetectorQ1::StepLink::StepAnswer(uint8_t cmd, uint32_t& result)
{
    uint8_t ack = 0;
    const bool answered = m_detector.GetAck(cmd, ack);
    result = ack == kAcknowledged ? 0 : ack;
    return answered && ack != 0;
}

void CDetectorQ1::StepHost::StepState(int32_t state)
{
    Target().SetDetectorState(state == drv::kResumeState ? ids::Enm_State_Ready : state);
}

} // namespace q1
