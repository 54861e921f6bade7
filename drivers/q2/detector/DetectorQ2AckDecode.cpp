// CDetectorQ2::GetAck: the waiting actions' lookup of a parked answer, and
// its decoding: the result byte becomes the driver's result code, and a
// successful answer's payload is decoded by its command into attributes,
// members and client events. The answer stays parked; every call decodes it again.
//
// Threads: the waiting action's machine thread. The answer is a copy taken
// under the ring's lock, so the receive thread may park meanwhile.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/offlineimages/Q2OfflineImagesFlow.h"
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/detector/DetectorQ2Answers.h"
#include "drivers/q2/detector/Q2AnswerValues.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/common/Q2AnswerResult.h"
#include "drivers/q2/common/Q2ResultMaps.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fpd/FpdResult.h"
#include "framework/util/OneOf.h"
#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "drivers/q2/proto/DeviceConfigBlock.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "drivers/shared/link/SendLoop.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// *result while no answer is parked.
constexpr uint32_t kAckNotArrived = 2;
/// The free-sync "busy" answer that counts as not arrived.
constexpr uint16_t kFreeSyncNotReady = 0x2100;
// The free-sync answer that fires the client event. A value that is neither this nor
// kFreeSyncNotReady counts as arrived but fires nothing.
constexpr uint16_t kFreeSyncReady = 0x2200;
/// The exposure window of a soft exposure of the long-exposure products.
constexpr int32_t kLongSoftExposureWindowMs = 210000;

/// Fires a client event and logs how long the client's callback took.
void FireTimed(CDetectorQ2& d, int32_t event, int32_t param1)
{
    // The clock is read before the event, so the logged time covers the whole FireEvent call.
    const uint32_t start = platform::GetTickCount();
    d.FireEvent(event, param1);
    if (CLog* log = d.Log.Get())
        log->debug("CDetectorQ2::Evt callback cost: %d (ms)", static_cast<int32_t>(platform::TicksSince(start)));
}

/// The result byte's rule: the Q2 column, a busy answer's code by its
/// sub-code, and a cycle acquisition's own time-out.
constexpr Q2AnswerResultRule kResultRule{
    .family = Q2PanelFamily::kQ2,
    .busyBySubCode = true,
    .cycleAcqTimeout = true,
    .cycleTimeoutMessage = q2msg::kMsgCycleExposureTimeout,
    .innerTimeoutMessage = q2msg::kMsgInnerExposureTimeout,
    .timeoutMessage = q2msg::kMsgExposureTimeout,
    .interruptedMessage = q2msg::kMsgExposureInterrupted,
};

/// The detector and its answers as the result byte's host; every decoding
/// has its effects.
class CResultHost final : public CQ2DetectorAnswerResultHost<CDetectorQ2> {
public:
    CResultHost(CQ2Answers& answers, CDetectorQ2& detector)
        : CQ2DetectorAnswerResultHost<CDetectorQ2>(detector), m_answers(answers)
    {
    }

    // The code starts as kOk, so a decoder that does not touch its result reports success. The
    // return value is separate: false means that the answer is to count as not yet arrived,
    // whatever the code says.
    bool Success(CQ2Response& answer, int32_t& result) override
    {
        uint32_t code = fpd::kOk;
        const bool arrived = m_answers.Success(answer, code);
        result = static_cast<int32_t>(code);
        return arrived;
    }
    void KeepInnerTimeout(int32_t window) override
    {
        // The last-packet tick moves to now together with the new delay, so a wait measured from
        // that tick leaves out the time before this answer.
        m_detector.Shared().exposureDelayMs.store(static_cast<uint32_t>(window), std::memory_order_relaxed);
        m_detector.Shared().lastImagePacketTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    }
    void CancelRunningTask() override { m_detector.CancelTask(); }

private:
    // Not owned. Decode builds the host on its own stack from *this, so the reference cannot
    // outlive the answers object.
    CQ2Answers& m_answers;
};

} // namespace

// Returns true once an answer is parked and decodes as arrived. Callers must look at the return
// value before the result: with nothing parked the result is kAckNotArrived, but Success can also
// return false with kOk for a busy free-sync panel. An exception is turned into "not arrived", so
// the waiting action simply looks again.
bool CDetectorQ2::GetAck(uint8_t cmd, uint32_t& result)
{
    result = kAckNotArrived;
    try {
        // The copy is declared before the response built on its bytes and so is destroyed after
        // it. Each call makes a new response, so payload reads start again at the first byte.
        CDataBlock copy;
        if (!m_link.Responses().Find(cmd, copy)) return false;
        CQ2Response answer(copy.Data(), copy.Length());
        return CQ2Answers{*this}.Decode(answer, result);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "GetAck");
        result = kAckNotArrived;
        return false;
    }
}

// DecodeAnswerResult judges the result byte by kResultRule and calls back into the host for the
// effects; a successful answer comes back to Success through it. The local code bridges the signed
// result of the shared decoder and the unsigned one used here.
bool CQ2Answers::Decode(CQ2Response& answer, uint32_t& result)
{
    CResultHost host{*this, d};
    int32_t code = fpd::kOk;
    const bool arrived = DecodeAnswerResult(host, answer, kResultRule, true, code);
    result = static_cast<uint32_t>(code);
    return arrived;
}

// Picks the payload decoder by command. The caller passes a result of kOk, and a case writes to it
// only to report a failure or, for the factory configuration, the decoder's own code. A command
// without a case counts as arrived with no effects.
bool CQ2Answers::Success(CQ2Response& answer, uint32_t& result)
{
    // Nothing marks a parked answer as decoded: each decode of it (the
    // waiting action's every look) runs its effects again.
    CLog* log = d.Log.Get();
    switch (ByteAt(answer.Cmd())) {
    case Q2CMD_SINGLE: Single(answer); break;
    case Q2CMD_PREP: Prep(answer); break;
    case Q2CMD_PREP_SINGLE_TIME: PrepSingleTime(answer); break;
    case Q2CMD_PROCESS_ON_OFF: ProcessOnOff(answer, result); break;
    case Q2CMD_QUERYSTATE: QueryState(answer); break;
    case Q2CMD_SLEEP: Sleep(answer); break;
    case Q2CMD_WAKEUP: Wakeup(answer); break;
    case Q2CMD_READ_GRID_STATUS: {
        const uint8_t hall = ReadU8Or0(answer);
        d.WriteAttrInt(ids::Attr_HallSensorValue, hall);
        if (log != nullptr) log->info("CDetectorQ2::Get detector hall sensor status. (0x%x)", hall);
        break;
    }
    case Q2CMD_SET_SHOCK_TIME: CQ2AnswerRecords{d}.Clock(answer, result); break;
    case Q2CMD_READ_SHOCK_LOG: ShockLog(answer, result); break;
    case Q2CMD_EXPOSURE_WINDOW_CLOSE: WindowClose(answer, result); break;
    case Q2CMD_READ_SHOCK_THRESHOLD: CQ2AnswerRecords{d}.ShockThresholds(answer); break;
    case Q2CMD_DEEP_SLEEP: DeepSleep(answer, result); break;
    case Q2CMD_HW_POST: HwPost(answer); break;
    case Q2CMD_ACQ2:
    case Q2CMD_ACQ2_PREEXP: Acq2(answer); break;
    case Q2CMD_GET_PERIPHERAL: Peripheral(answer, result); break;
    case Q2CMD_FREESYNC_BUSY: {
        const uint16_t v = ReadU16Or0(answer);
        // For example, 0x2100 returns false, so the action goes on waiting; 0x2200 fires the event
        // with the configured delay and returns true.
        if (v == kFreeSyncNotReady) {
            result = fpd::kOk;
            return false;
        }
        if (v == kFreeSyncReady) FireTimed(d, ids::Evt_AmassingTime, d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime));
        break;
    }
    case Q2CMD_READ_DEV_INFO: d.DecodeDeviceInfo(WholePayload(answer)); break;
    case Q2CMD_READ_CUSTOM_USER_ROM: {
        const std::span<const uint8_t> p = WholePayload(answer);
        // Both the declared length and the bytes really held must equal the block size. The store
        // is called either way, and an empty span stands for an answer of the wrong size, so a
        // partial block never reaches it.
        const bool whole = answer.PayloadLength() == kDeviceConfigBlockSize && p.size() == kDeviceConfigBlockSize;
        d.Flows().PowerControl().StoreCustomUserRom(whole ? p : std::span<const uint8_t>());
        break;
    }
    case Q2CMD_TEMPERATURE: Temperature(answer); break;
    case Q2CMD_HUMIDITY: Humidity(answer); break;
    case Q2CMD_GET_LAST_IMAGE_ID: LastImageId(answer); break;
    case Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID: {
        const std::span<const uint8_t> p = WholePayload(answer);
        if (log != nullptr)
            log->debug("CDetectorQ2::Fpd response Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID:RecvNumberOfSubImage[%02x],"
                       "TriggerMode[%02x]",
                       ByteOr0(p, 0), ByteOr0(p, 1));
        break;
    }
    case Q2CMD_QUERY_STITCHING_IMAGE: StitchingQuery(answer); break;
    case Q2CMD_CLEAR_STITCHING_IMAGE: d.Flows().Stitching().TakeClearAnswer(); break;
    case Q2CMD_GET_FPD_SELF_TEST_INFO: SelfTest(answer, result); break;
    case Q2CMD_READ_DRCONFIG_SN: result = static_cast<uint32_t>(d.DecodeFactoryConfigAnswer(answer)); break;
    case Q2CMD_RELOAD_FW:
        if (log != nullptr) log->info("CDetectorQ2::Reload success!");
        break;
    case Q2CMD_ABORT_UPDATE: AbortUpdate(answer); break;
    case Q2CMD_MANAGE_FILE: CQ2AnswerRecords{d}.Templates(answer, result); break;
    case Q2CMD_READ_SPECIFIED_FILE: SpecifiedFile(answer, result); break;
    case Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG: {
        const std::span<const uint8_t> p = WholePayload(answer);
        // The flow parses the reply before the result is judged, so it also gets to see a clear
        // that the panel refused.
        d.Flows().OfflineImagesFlow().ParseOfflineImageReply(p);
        // A clear's reply carries its result in byte 1: nonzero, not cleared.
        if (ByteOr0(p, 0) == kQ2OfflineOpClear && ByteOr0(p, 1) != 0) result = fpd::kDetGeneralError;
        break;
    }
    default:
        break;
    }
    return true;
}

void CQ2Answers::ShockLog(CQ2Response& answer, uint32_t& result)
{
    const std::span<const uint8_t> p = WholePayload(answer);
    // The product number decides between two record layouts. It comes from the configuration here,
    // whereas the exposure decoders below take theirs from Attr_UROM_ProductNo.
    const bool written = InFamily(Q2Family::kPlainShockLog, d.ReadAttrInt(ids::Cfg_ProductNo))
                             ? CQ2AnswerRecords{d}.ShockLogAnswer(p)
                             : CQ2AnswerRecords{d}.ShockLogAnswerByLevel(p);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Read user shock sensor log, total %d items", ByteOr0(p, 0));
    // The file is what the task delivers: one that cannot be written
    // fails the task with 11 instead of reporting success.
    if (!written) result = fpd::kOpenFileFailed;
}

void CQ2Answers::WindowClose(CQ2Response& answer, uint32_t& result)
{
    // The answer's byte: 1 when the panel refused to close the window.
    constexpr uint8_t kWindowCloseRefused = 1;
    CLog* log = d.Log.Get();
    // Only the value 1 is a refusal; another value is logged as closed and leaves the result as it
    // was.
    if (ReadU8Or0(answer) == kWindowCloseRefused) {
        result = fpd::kStateError;
        if (log != nullptr) log->info("CDetectorQ2::Close Exposure Window Failed");
    } else if (log != nullptr) {
        log->info("CDetectorQ2::Exposure Window Closed");
    }
}

void CQ2Answers::Peripheral(CQ2Response& answer, uint32_t& result)
{
    CLog* log = d.Log.Get();
    // Zero is the success value here, and every nonzero byte is reported as kDetOccupied.
    if (ReadU8Or0(answer) == 0) {
        if (log != nullptr) log->info("CDetectorQ2::Get SyncBox Peripheral Success.");
    } else {
        result = fpd::kDetOccupied;
        if (log != nullptr) log->info("CDetectorQ2::Get SyncBox Peripheral Failed.");
    }
}

void CQ2Answers::SpecifiedFile(CQ2Response& answer, uint32_t& result)
{
    CLog* log = d.Log.Get();
    // For this command the execute-timeout detail code is taken to mean that the file does not
    // exist. Other values mean that the transfer is about to begin, not that it is complete.
    if (ReadU8Or0(answer) == kQ2DetailExecuteTimeout) {
        result = fpd::kDetCannotOpenFile;
        if (log != nullptr) log->info("CDetectorQ2::Read the specified file error, no such file.");
    } else if (log != nullptr) {
        log->info("CDetectorQ2::Read the specified file success, and begin transmit...");
    }
}

void CQ2Answers::Single(CQ2Response& answer)
{
    const uint16_t delay = ReadU16Or0(answer);
    // The delay is stored before the event fires, so it is already in place while the client's
    // callback runs. An answer of 500 stores 500 and passes 500 to the client.
    d.Shared().exposureDelayMs.store(delay, std::memory_order_relaxed);
    if (InFamily(Q2Family::kSingleAcqEndMark, d.ReadAttrInt(ids::Attr_UROM_ProductNo)))
        d.Shared().singleAcqAckStep.store(kAcqAckDelay, std::memory_order_relaxed);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Acquiring: Get Delay Time(%d)", delay);
    FireTimed(d, ids::Evt_AmassingTime, delay);
}

// Acts on two values only: prohibited and enabled. Another value changes no state and fires no
// event, unlike in PrepSingleTime and Acq2, where it is taken as a delay.
void CQ2Answers::Prep(CQ2Response& answer)
{
    CLog* log = d.Log.Get();
    const uint16_t v = ReadU16Or0(answer);
    if (v == kExposureProhibited) {
        if (log != nullptr) log->info("CDetectorQ2::Clear: Exposure Prohibit");
        FireTimed(d, ids::Evt_ExposureProhibit, 0);
    } else if (v == kExposureEnabled) {
        // The stored deadline is the fixed kExposureEnableWindowMs and does not follow the window
        // told to the client. A soft exposure of a long-exposure product, for instance, sends
        // 210000 in the event but stores the same deadline as the others.
        d.Shared().exposureEnableDeadline.store(kExposureEnableWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::Clear: Exposure Enable");
        const int32_t trigger = d.ReadAttrInt(ids::Attr_UROM_TriggerMode);
        int32_t window = d.ReadAttrInt(ids::Attr_UROM_ExpWindowTime);
        // The ROM's window is replaced in two cases: an inner trigger running the cycle sub-flow,
        // and a soft trigger on a long-exposure product. The product is looked up only for the
        // soft trigger.
        if (trigger == ids::Enm_TriggerMode_Inner &&
            d.ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq)
            window = kCycleAcqWindow;
        else if (trigger == ids::Enm_TriggerMode_Soft &&
                 InFamily(Q2Family::kLongSoftExposure, d.ReadAttrInt(ids::Attr_UROM_ProductNo)))
            window = kLongSoftExposureWindowMs;
        FireTimed(d, ids::Evt_ExposureEnable, window);
    }
}

void CQ2Answers::PrepSingleTime(CQ2Response& answer)
{
    CLog* log = d.Log.Get();
    const uint16_t v = ReadU16Or0(answer);
    if (v == kExposureProhibited) {
        if (log != nullptr) log->info("CDetectorQ2::ClearAcquiring: Exposure Prohibit");
        FireTimed(d, ids::Evt_ExposureProhibit, 0);
        return;
    }
    // The sub-status tells an enable from a delay. The value kExposureEnabled without
    // kEnabledAtOnce falls through and is treated as a delay in the code below.
    if (v == kExposureEnabled && ByteAt(answer.SubStatus()) == kEnabledAtOnce) {
        const int32_t t = InFamily(Q2Family::kExposureDelayFromRom, d.ReadAttrInt(ids::Attr_UROM_ProductNo))
                              ? d.ReadAttrInt(ids::Attr_UROM_SetDelayTime)
                              : d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
        // The client's delay comes first and the enable window follows it. With t = 500 the
        // deadline is 500 + kExposureEnableWindowMs, while the event carries 500 alone.
        d.Shared().exposureEnableDeadline.store(t + kExposureEnableWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::ClearAcquiring: Exposure Enable");
        FireTimed(d, ids::Evt_ExposureEnable, t);
        return;
    }
    const bool freeSync = d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync;
    int32_t delay = v;
    // Under free sync the number in the answer is not used. An offset template run takes the dark
    // capture time, and other modes take the configured delay, where 0 is raised to 1 so that a
    // zero delay is not stored.
    if (freeSync) {
        const std::shared_ptr<AcquireImgMode> mode = d.Modes().Current();
        if (mode != nullptr && mode->GetMode() == kModeOffsetTemplate) {
            delay = static_cast<int32_t>(d.Flows().Templates().DarkCaptureTimeMs());
        } else {
            delay = d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
            if (delay == 0) delay = 1;
        }
    }
    d.Shared().exposureDelayMs.store(static_cast<uint32_t>(delay), std::memory_order_relaxed);
    if (InFamily(Q2Family::kSingleAcqEndMark, d.ReadAttrInt(ids::Attr_UROM_ProductNo)))
        d.Shared().singleAcqAckStep.store(kAcqAckDelay, std::memory_order_relaxed);
    if (log != nullptr) log->info("CDetectorQ2::ClearAcquiring: Get Delay Time(%d)", delay);
    // The flag records which kind of answer this was. Under free sync the amassing event is held
    // back here, because the later Q2CMD_FREESYNC_BUSY answer fires it once the panel reports
    // kFreeSyncReady.
    d.Receive().freeSyncAnswer.store(freeSync, std::memory_order_relaxed);
    if (!freeSync) FireTimed(d, ids::Evt_AmassingTime, delay);
}

void CQ2Answers::ProcessOnOff(CQ2Response& answer, uint32_t& result)
{
    CLog* log = d.Log.Get();
    if (ReadU8Or0(answer) == 0) {
        if (log != nullptr) log->info("CDetectorQ2::On/Off the Specified Process Success.");
        return;
    }
    // The answer does not say which process failed, so the last request sent is consulted. The
    // frame pointer is taken from this local object, which must stay alive while the payload bytes
    // are read.
    const CQ2Request last = d.Link().LastRequest();
    const uint8_t* frame = last.Packet();
    // The command and the length are checked before the two payload bytes are touched; the order
    // of the && terms matters. Only switching self-capture on yields kBadImageQuality; switching
    // it off, or another process, yields kUnknownError.
    const bool selfCapture = last.Cmd() == Q2CMD_PROCESS_ON_OFF && last.PayloadLength() >= 2 &&
                             frame[CQ2Request::kPayloadOffset] == kProcessOn &&
                             frame[CQ2Request::kPayloadOffset + 1] == kProcessSelfCapture;
    if (selfCapture) {
        result = fpd::kBadImageQuality;
        if (log != nullptr) log->info("CDetectorQ2::Enable Self-Cap Failed.");
    } else {
        result = fpd::kUnknownError;
        if (log != nullptr) log->info("CDetectorQ2::On/Off the Specified Process Failed.");
    }
}

void CQ2Answers::QueryState(CQ2Response& answer)
{
    const std::span<const uint8_t> p = WholePayload(answer);
    constexpr size_t kResults = 64;
    // The 64 bytes are copied only when the answer holds them all.
    if (p.size() < 2 + kResults || p[1] != kQ2QueryStateResultsFollow) return;
    // Each byte is stored atomically, but the block is not: a reader on another thread may see new
    // bytes next to old ones while the loop runs.
    for (size_t i = 0; i < kResults; ++i)
        std::atomic_ref<uint8_t>(d.Records().readResults[i]).store(p[2 + i], std::memory_order_relaxed);
}

void CQ2Answers::Sleep(CQ2Response& answer)
{
    // Until the panel reports kPanelDone nothing changes: no tick, no message, and the task goes
    // on waiting.
    if (ReadU8Or0(answer) != kPanelDone) return;
    d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    d.Post(q2msg::kMsgPanelSleeping);
    d.SucceedTask();
    // While the machine is disconnected the client is shown the unknown state instead of the
    // sleeping one.
    d.SetDetectorState(d.MachineState() == static_cast<int32_t>(q2state::kDisconnected) ? ids::Enm_State_Unknown
                                                                                      : ids::Enm_State_Sleeping);
}

void CQ2Answers::Wakeup(CQ2Response& answer)
{
    // The counterpart of Sleep, with the same guard. It ends in MarkReady, without the special
    // case for a disconnected machine.
    if (ReadU8Or0(answer) != kPanelDone) return;
    d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    d.Post(q2msg::kMsgPanelAwake);
    d.SucceedTask();
    d.MarkReady();
}

void CQ2Answers::DeepSleep(CQ2Response& answer, uint32_t& result)
{
    CLog* log = d.Log.Get();
    std::array<uint8_t, 6> data{};
    // The payload must be exactly 6 bytes. A different length, or a failed read, sets
    // kInvalidParamValue and returns before the flag, the stored data, the message or the detector
    // state is touched.
    if (answer.PayloadLength() != data.size() || !answer.ReadBytes(data.data(), static_cast<uint16_t>(data.size()))) {
        if (log != nullptr) log->info("CDetectorQ2::Detector Ack Deep Sleep Request, But Parameter Format is Wrong");
        result = fpd::kInvalidParamValue;
        return;
    }
    d.Shared().deepSleep.store(true, std::memory_order_relaxed);
    d.Shared().deepSleepData = data;
    if (log != nullptr) log->info("CDetectorQ2::Detector Ack Deep Sleep Request");
    // Unlike Sleep, this does not call SucceedTask and does not record a sleep tick.
    d.Post(q2msg::kMsgPanelSleeping);
    d.SetDetectorState(d.MachineState() == static_cast<int32_t>(q2state::kDisconnected) ? ids::Enm_State_Unknown
                                                                                      : ids::Enm_State_Sleeping);
}

// Fires no client event for either value. An enable only moves the deadline, which is the dark
// capture time plus the enable window; a dark capture time of 1000 gives 1000 +
// kExposureEnableWindowMs.
void CQ2Answers::HwPost(CQ2Response& answer)
{
    const uint16_t v = ReadU16Or0(answer);
    if (v == kExposureProhibited) {
        if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::ClearAcquiring: Exposure Prohibit[Post]");
    } else if (v == kExposureEnabled) {
        d.Shared().exposureEnableDeadline.store(static_cast<int32_t>(d.Flows().Templates().DarkCaptureTimeMs()) + kExposureEnableWindowMs,
                                         std::memory_order_relaxed);
    }
}

// Follows the same three ways as PrepSingleTime: prohibited, enabled at once, or a delay. There is
// no free-sync case, so the delay always comes from the answer and the amassing event always
// follows it.
void CQ2Answers::Acq2(CQ2Response& answer)
{
    CLog* log = d.Log.Get();
    const uint16_t v = ReadU16Or0(answer);
    if (v == kExposureProhibited) {
        if (log != nullptr) log->info("CDetectorQ2::SyncAcq: Exposure Prohibit");
        FireTimed(d, ids::Evt_ExposureProhibit, 0);
        return;
    }
    if (v == kExposureEnabled && ByteAt(answer.SubStatus()) == kEnabledAtOnce) {
        // Products of this family use the ROM's exposure window here, where PrepSingleTime reads
        // Attr_UROM_SetDelayTime for the same family.
        const int32_t t = InFamily(Q2Family::kExposureDelayFromRom, d.ReadAttrInt(ids::Attr_UROM_ProductNo))
                              ? d.ReadAttrInt(ids::Attr_UROM_ExpWindowTime)
                              : d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
        d.Shared().exposureEnableDeadline.store(t + kExposureEnableWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::SyncAcq: Exposure Enable");
        FireTimed(d, ids::Evt_ExposureEnable, t);
        return;
    }
    d.Shared().exposureDelayMs.store(v, std::memory_order_relaxed);
    // Progress goes to acqAckStep for every product, not to the singleAcqAckStep that Single and
    // PrepSingleTime set for one family.
    d.Shared().acqAckStep.store(kAcqAckDelay, std::memory_order_relaxed);
    if (log != nullptr) log->info("CDetectorQ2::SyncAcq: Get Delay Time(%d)", v);
    FireTimed(d, ids::Evt_AmassingTime, v);
}

void CQ2Answers::Temperature(CQ2Response& answer)
{
    // The values are signed hundredths of a degree, and the cast to int16_t keeps the sign: 0x09F6
    // is 2550 and gives 25.50, 0xFF9C is -100 and gives -1.00. The two reads consume the payload
    // in turn, so their order decides which is T1.
    const double t1 = static_cast<int16_t>(ReadU16Or0(answer)) * 0.01;
    const double t2 = static_cast<int16_t>(ReadU16Or0(answer)) * 0.01;
    d.WriteAttrDouble(ids::Attr_RdResult_T1, t1);
    d.WriteAttrDouble(ids::Attr_RdResult_T2, t2);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Reading Temperature:%1.2f, %1.2f", t1, t2);
}

void CQ2Answers::Humidity(CQ2Response& answer)
{
    const uint16_t v = ReadU16Or0(answer);
    double humidity = v * 0.01;
    if (InFamily(Q2Family::kHumidityFromSensorCounts, d.ReadAttrInt(ids::Attr_UROM_ProductNo))) {
        // The sum is cut to 16 bits on purpose of the formula, which needs the wrapped count. For
        // v = 62575 the sum is 66536, x becomes 1000, and the humidity is 36.7 - 2.0468 - 1.5955,
        // about 33.06. Other products send plain hundredths, so 4550 is 45.50.
        const double x = static_cast<uint16_t>(v + 3961);
        humidity = 0.0367 * x - 2.0468 - 1.5955 * x * x / 1000000.0;
    }
    d.WriteAttrDouble(ids::Attr_RdResult_Humidity, humidity);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Reading Humidity:%1.2f", humidity);
}

void CQ2Answers::LastImageId(CQ2Response& answer)
{
    uint32_t id = 0;
    answer.ReadU32(id);
    uint8_t b = 0;
    // The tag is inverted from the top bit: 0x80 gives 0 and 0x00 gives 1. A missing byte also
    // gives 1, because the failed read ends the test first.
    const int32_t tag = answer.ReadU8(b) && (b & 0x80) != 0 ? 0 : 1;
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Last Image ID: %d, be transfered tag: %d.", static_cast<int32_t>(id), tag);
    d.FireEvent(ids::Evt_LastImageID, static_cast<int32_t>(id), tag);
    // The exchange takes the flag and clears it in one step. Since a parked answer may be decoded
    // several times, this keeps one orphaned image from being requested again at every look.
    if (d.Receive().orphanImage.exchange(false, std::memory_order_relaxed))
        d.PostWithData(q2msg::kMsgUploadImageById, id, static_cast<uint32_t>(-1));
}

void CQ2Answers::StitchingQuery(CQ2Response& answer)
{
    uint32_t id = 0;
    answer.ReadU32(id);
    // Must be read after the id: both reads move through the same payload, with four bytes of id
    // ahead of the count.
    const uint8_t count = ReadU8Or0(answer);
    d.Flows().Stitching().TakeQueryAnswer(id, count);
}

void CQ2Answers::SelfTest(CQ2Response& answer, uint32_t& result)
{
    CLog* log = d.Log.Get();
    const uint8_t count = ReadU8Or0(answer);
    // Items come as pairs of number and outcome. With a count of 3 but only 4 bytes following, two
    // items are logged and the third is reported missing, which fails the test and ends the loop.
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t item = 0;
        uint8_t outcome = 0;
        // An item that the payload does not hold counts as failed.
        if (!answer.ReadU8(item) || !answer.ReadU8(outcome)) {
            if (log != nullptr) log->info("CDetectorQ2::Fpd Self Test Item: %d......[missing]", i + 1);
            result = fpd::kDetSelfTestFailed;
            break;
        }
        if (log != nullptr) log->info("CDetectorQ2::Fpd Self Test Item: %d......[Result: 0x%x]", item, outcome);
        // One failed item is enough, and a later success does not clear it. The loop goes on so
        // that the log lists the remaining items too.
        if (outcome != kQ2ResultSuccess) result = fpd::kDetSelfTestFailed;
    }
}

void CQ2Answers::AbortUpdate(CQ2Response& answer)
{
    CLog* log = d.Log.Get();
    const uint8_t b = ReadU8Or0(answer);
    if (b == kQ2ResultSuccess) {
        // The cancel event is fired only when the transfer was a firmware file, but a successful
        // abort marks the detector ready for every file type.
        if (d.TransferContext().GetInfo().fileType == ids::Enm_File_Firmware)
            d.FireEvent(ids::Evt_TaskCanceled, ids::Cmd_UpdateFirmware);
        if (log != nullptr) log->info("CDetectorQ2::Abort upgrade succeed!");
        // Only success changes the detector's state. The other outcomes leave it as it is, and the
        // execute-timeout code adds a warning.
        d.MarkReady();
    } else if (b == kQ2DetailExecuteTimeout && log != nullptr) {
        log->warn("CDetectorQ2::Abort upgrade failed!");
    }
}

// Turns a transfer's outcome byte into a driver code and a machine message. The command is used
// only for the log text.
void CDetectorQ2::MapFileTransferResult(uint8_t code, uint8_t cmd)
{
    const Q2CodeText outcome = MapTransferOutcome(code);
    // The error is stored before the message is posted, so the handler of a failed transfer can
    // find its cause here.
    m_shared.transferError.store(outcome.code, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) {
        // A success text is printed as plain data, but a failure text is itself the format string.
        // Each failure text in the map must therefore fit two unsigned arguments, the command
        // first and then the code.
        if (outcome.code == fpd::kOk)
            log->info("%s", outcome.text);
        else
            log->info(outcome.text, static_cast<unsigned>(cmd), static_cast<unsigned>(code));
    }
    Post(outcome.code == fpd::kOk ? q2msg::kMsgTransferSucceeded : q2msg::kMsgTransferFailed);
}

} // namespace q2
