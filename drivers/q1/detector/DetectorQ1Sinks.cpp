// CDetectorQ1's sinks besides commands and packets: the connection's link
// state, a frame grabber's whole frames and the calibration plug-in's
// corrected ones (both handed to the image channel flow), the calibration
// plug-in's dark-frame requests and attribute read and write, the client's
// answer to a broadcast search, and the correction-readiness query.
//
// Threads: OnConnectionState and OnImage on the connection plug-in's
// threads, CorrectFinished, RequestDarkImage and the attribute sinks on the
// calibration plug-in's threads, OnDeviceFound on the client's. The records, the user block and the check-and-set of the
// configuration-valid flag are done under the attribute lock, which the
// connect task takes to read them. Each returns at once once the teardown
// has begun, but for the corrected frames (CCalibrationSinkBase).
#include <algorithm>
#include <string>

#include <boost/algorithm/string/trim.hpp>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdEnumManager.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

constexpr const char* kConnectionStateEnum = "Enm_ConnectionState";
/// The "Enm_" of an item's name, left out of the state change's line.
constexpr size_t kEnumNamePrefix = 4;

/// The states in which a broken link is the running task's own business.
bool IgnoresHardwareBreak(int32_t state)
{
    return state == static_cast<int32_t>(q1state::kNotConnected) ||
           state == static_cast<int32_t>(q1state::kConnecting) ||
           state == static_cast<int32_t>(q1state::kResetting) ||
           state == static_cast<int32_t>(q1state::kRecovering) ||
           state == static_cast<int32_t>(q1state::kWaitingPanelStart);
}

} // namespace

/// The Enm_CorrectOption bits the readiness query reads, in a namespace of
/// their own: a unity batch may join this source with another that names
/// some of them too.
namespace q1_sinks {

constexpr int32_t kSwPostOffset = 0x20000;
constexpr int32_t kOffsetSteps = 0x30003;
constexpr int32_t kGainSteps = 0x40004;
constexpr int32_t kDefectSteps = 0x100010;

} // namespace q1_sinks

void CDetectorQ1::OnConnectionState(int32_t state, int32_t /*reserved*/)
{
    if (IsBeingDestroyed()) return;
    try {
        const int32_t old = ReadAttrInt(ids::Attr_ConnState);
        std::string oldName;
        std::string newName;
        CFpdEnumManager* enums = EnumManager();
        if (enums != nullptr && enums->GetItemName(kConnectionStateEnum, old, &oldName) &&
            enums->GetItemName(kConnectionStateEnum, state, &newName)) {
            if (CLog* log = Log.Get())
                log->info("Connect state changed from %s to %s", oldName.substr(std::min(kEnumNamePrefix, oldName.size())).c_str(),
                          newName.substr(std::min(kEnumNamePrefix, newName.size())).c_str());
        }
        WriteAttrInt(ids::Attr_ConnState_CmdCh, state);
        WriteAttrInt(ids::Attr_ConnState_ImgCh, state);
        WriteAttrInt(ids::Attr_ConnState, state);
        if (state == ids::Enm_ConnState_HardwareBreak && !IgnoresHardwareBreak(MachineState()))
            Post(q1msg::kMsgLinkBroken);
    } catch (...) {
        Caught("OnConnectionState");
    }
}

void CDetectorQ1::OnCalibrationAttrMissing(int32_t attrId)
{
    if (CLog* log = Log.Get()) log->alarm("CDetectorQ1::RequestAttrWrite failed, Attribute not found, AttrID = %d", attrId);
}

FoundDevice ReadFoundDevice(const FpdDeviceInfo& device)
{
    FoundDevice found;
    found.serial = ReadTextField(device.serialNumber);
    found.remoteIp = ReadTextField(device.remoteIp);
    // The first 256 of the 512 configuration bytes are a Q1 user block.
    std::copy(device.config, device.config + found.userBlock.size(), found.userBlock.begin());
    return found;
}

void CDetectorQ1::OnDeviceFound(const FpdDeviceInfo* device)
{
    if (IsBeingDestroyed() || device == nullptr) return;
    try {
        if (device->productNo != ReadAttrInt(ids::Cfg_ProductNo)) return;
        {
            // The flag's check and the records' writes are one step under
            // the attribute lock: of two answers at once only one is taken.
            CAutoLock lock(AttrLock());
            if (m_configValid.load() || ReadAttrInt(ids::Attr_CurrentTask) != ids::Cmd_Connect) return;
            // Both texts are read within their fields, terminated or not.
            const FoundDevice found = ReadFoundDevice(*device);
            const std::string& serial = found.serial;
            const std::string& remote = found.remoteIp;
            if (CLog* log = Log.Get())
                log->info("Broadcast scan result received, Detector SN = %s, remote IP = %s", serial.c_str(),
                          remote.c_str());
            const std::string configured = ReadAttrText(ids::Cfg_SN);
            const bool accepted = configured == serial || boost::algorithm::trim_copy(configured).empty() ||
                                  ReadAttrInt(ids::Cfg_AllowMismatchSN) != 0;
            if (!accepted) return;
            if (CAttr* remoteIp = Attribute.GetAt(ids::Cfg_RemoteIP);
                remoteIp != nullptr && remoteIp->GetString() != remote)
                remoteIp->SetString(remote);
            if (CAttr* sn = Attribute.GetAt(ids::Cfg_SN); sn != nullptr && configured != serial) sn->SetString(serial);
            m_userBlock = found.userBlock;
            DecodeDeviceConfig(m_userBlock, m_records[kUser]);
            DecodeDeviceConfig(m_userBlock, m_records[kUserWrite]);
            m_configValid.store(true);
        }
        Post(q1msg::kMsgDeviceFound);
    } catch (...) {
        Caught("OnDeviceFound");
    }
}

void CDetectorQ1::OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t /*bytesPerPixel*/)
{
    if (IsBeingDestroyed() || pixels == nullptr) return;
    try {
        Flows().ImageChannel().OnGrabberFrame(pixels, pixelCount);
    } catch (...) {
        Caught("OnImage");
    }
}

void CDetectorQ1::TakeCorrectedFrame(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info)
{
    try {
        Flows().ImageChannel().OnCorrectedFrame(ok, pixels, byteCount, info);
    } catch (...) {
        Caught("CorrectFinished");
    }
}

bool CDetectorQ1::RequestDarkImage(int32_t value, int32_t /*type*/)
{
    if (IsBeingDestroyed()) return false;
    try {
        Flows().Acquisition().SetDelayTime(static_cast<uint16_t>(value & 0xFFFF));
        // An offset run takes its dark frames itself, and they ask for no
        // dark frame of theirs: from the run's acceptance on, before its
        // first acquisition has replaced the type of the image before it,
        // and after an abort, a request is not taken for that image's.
        if (Flows().Templates().OffsetRunUnderWay()) return false;
        // The dark frame of the image just taken, as its kind names it: a
        // kind without one refuses the request.
        const q1acq::Kind* kind = q1acq::FindKind(AcquisitionType());
        if (kind == nullptr || kind->darkFrame == 0) return false;
        platform::Sleep(static_cast<uint32_t>(std::max(0, ReadAttrInt(ids::Cfg_PostOffsetStart_DelayTime))));
        PostWithData(q1msg::kMsgStartAcquisition, q1acq::kModePrepAcquire, static_cast<uint32_t>(kind->darkFrame));
        return true;
    } catch (...) {
        Caught("RequestDarkImage");
        return false;
    }
}

bool CDetectorQ1::IsCorrectionPrepared()
{
    const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 && (option & q1_sinks::kSwPostOffset) != 0)
        return false;
    return (option & q1_sinks::kOffsetSteps) != 0 && (option & q1_sinks::kGainSteps) != 0 &&
           (option & q1_sinks::kDefectSteps) != 0;
}

} // namespace q1
