// CDetectorQ2::DoInvoke, the command gate's entry, the detector's side of the
// gate (IQ2GateHost), and the defaults of the conditions the gate asks of
// other parts of the driver.
#include <exception>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/offlineimages/Q2OfflineImagesFlow.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/detector/Q2CommandGate.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/modes/CreateDefectFile.h"
#include "drivers/q2/modes/CreateGainFile.h"
#include "drivers/q2/modes/CreateGridFile.h"
#include "drivers/q2/modes/CreateOffsetFile.h"
#include "framework/util/FileSystem.h"

namespace q2 {

// Passes a client's command through a CQ2CommandGate made for that one call, and gives the gate
// its way back into the detector. The gate asks and acts through GateHost, which forwards each
// call to the detector's attributes, modes, plugins, flows and shared flags. BindGateHooks fills
// m_gate with callbacks, which the gate gets from Hooks(). The callbacks look up m_flows and
// m_calibrationSetup when they are called, so these need not exist at binding but must exist by
// the time a callback that uses them runs.
int32_t CDetectorQ2::DoInvoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    try {
        // Tested before the gate is built, because GateHost::StartTask uses m_taskTracker without
        // a test of its own.
        if (!m_taskTracker) return fpd::kStateError; // the object is being destroyed
        // The gate is a temporary, so whatever must last from one command to the next has to live
        // behind m_gateHost.
        return CQ2CommandGate(m_gateHost).Invoke(cmdId, params, count);
    } catch (...) {
        // The exception ends here: it is logged and the client gets a result code instead.
        drv::LogCaught(Log.Get(), "CDetectorQ2", "DoInvoke");
        return fpd::kUnknownError;
    }
}

// The detector's side of its command gate.
CLog* CDetectorQ2::GateHost::GateLog() { return m_detector.Log.Get(); }
int32_t CDetectorQ2::GateHost::MachineState() { return m_detector.MachineState(); }
int32_t CDetectorQ2::GateHost::ReadAttrInt(int32_t attrId) { return m_detector.ReadAttrInt(attrId); }
void CDetectorQ2::GateHost::WriteAttrInt(int32_t attrId, int32_t value) { m_detector.WriteAttrInt(attrId, value); }
std::string CDetectorQ2::GateHost::ReadAttrText(int32_t attrId) { return m_detector.ReadAttrText(attrId); }
void CDetectorQ2::GateHost::WriteAttrText(int32_t attrId, const std::string& value)
{
    m_detector.WriteAttrText(attrId, value);
}
bool CDetectorQ2::GateHost::IsExpModeContinuous() { return m_detector.m_capabilities.IsExpModeContinuous(); }
void CDetectorQ2::GateHost::MarkBusy() { m_detector.MarkBusy(); }
int32_t CDetectorQ2::GateHost::StartTask(int32_t cmd, const Q2TaskStart& start)
{
    // The lambda holds references to the cmd and start of this call, so it must be run before
    // StartTask returns and must not be stored.
    const auto registerTask = [&] { return m_detector.m_taskTracker->StartTask(cmd, false, start); };
    // A disconnect is registered through the template flows, which receive the registration as a
    // callback. Without flows it is registered directly, like the other commands.
    if (cmd == ids::Cmd_Disconnect && m_detector.m_flows) return m_detector.m_flows->Templates().RegisterDisconnect(registerTask);
    return registerTask();
}
int32_t CDetectorQ2::GateHost::AcqModeKind() { return m_detector.m_modes.CurrentId(); }
void CDetectorQ2::GateHost::InstallAcqMode(std::unique_ptr<AcquireImgMode> mode)
{
    // Ownership of the mode moves to m_modes; the gate keeps no pointer to it.
    m_detector.m_modes.Install(std::move(mode));
}
IFpdCalibration* CDetectorQ2::GateHost::CalibrationPlugin() { return m_detector.Calibration(); }
IFpdConnection* CDetectorQ2::GateHost::ConnectionPlugin() { return m_detector.Connection(); }
int32_t CDetectorQ2::GateHost::LoadTemporaryDefectFile(const std::string& folder, int32_t imageIndex)
{
    return m_detector.LoadTemporaryDefectFile(folder, imageIndex);
}
Q2SharedState& CDetectorQ2::GateHost::Requests() { return m_detector.m_shared; }
Q2GateHooks& CDetectorQ2::GateHost::Hooks() { return m_detector.m_gate; }
bool CDetectorQ2::GateHost::OutExpEnabled() { return m_detector.m_shared.outExpEnabled.load(); }
bool CDetectorQ2::GateHost::OutExpPending() { return m_detector.m_shared.outExpPending.load(); }
// Copies the settings in userRom over the write copy, so edits made only in userRomW are lost.
void CDetectorQ2::GateHost::RevertUserRomWriteCopy() { m_detector.m_records.userRomW = m_detector.m_records.userRom; }
void CDetectorQ2::GateHost::ForgetHwTemplateInfo() { m_detector.m_hwTemplateInfo.clear(); }
void CDetectorQ2::GateHost::SetSearchedImageId(int32_t imageId) { m_detector.Flows().OfflineImagesFlow().Images().SetSearchedImageId(imageId); }

// The callbacks that need the detector hold a plain this pointer, so m_gate must not be called
// after the detector is gone.
void CDetectorQ2::BindGateHooks()
{
    // Until the template flows answer them, the gate finds no template
    // operation.
    m_gate.composerIdle = [this] { return m_flows->ImageChannel().Composer().IsIdle(); };
    m_gate.resetComposer = [this] { m_flows->ImageChannel().ResetComposer(); };
    // Hands over a new, uninstalled mode. The gate installs it separately through InstallAcqMode.
    m_gate.makeTemplateMode = [this](int32_t kind) { return NewTemplateMode(kind); };
    m_gate.userRomConflict = [this] { return CheckUserConfig(); };
    m_gate.factoryRomConflict = [this] { return CheckFactoryConfig(); };
    m_gate.factoryRomRead = [this] { return m_shared.factoryConfigRead.load(); };
    m_gate.wifiSettingsValid = [this] { return CheckWifiChannel(); };
    m_gate.deepSleep = [this] { return m_shared.deepSleep.load(std::memory_order_relaxed); };
    m_gate.selectGainImage = [this](int32_t image, int32_t param) { return m_flows->Templates().SelectGainCurImage(image, param); };
    m_gate.selectDefectImage = [this](int32_t image) { return m_flows->Templates().SelectDefectCurImage(image); };
    m_gate.selectImageForCreate = [this](int32_t index) { return m_flows->Templates().SelectImageForCreate(index); };
    m_gate.gainGeneration = [this] { return m_calibrationSetup->GenerateGainFile(); };
    m_gate.defectGeneration = [this] { return m_calibrationSetup->DefectGeneration(); };
    m_gate.gridGeneration = [this] { return m_calibrationSetup->GridGeneration(); };
    // WorkDir() is evaluated at each call, so a changed work directory is followed. The amount
    // comes back through the reference, apart from the return value.
    m_gate.freeDiskMB = [this](uint32_t& megabytes) { return GetFreeDiskSpaceMB(megabytes, WorkDir()); };
    m_gate.freeMemoryMB = [] { return GetFreeMemoryMB(); };
}

// Makes the mode for one of the four template kinds without installing it. Another kind gives
// nullptr, so the caller has to test the result before using it.
std::unique_ptr<AcquireImgMode> CDetectorQ2::NewTemplateMode(int32_t kind)
{
    switch (kind) {
    case kModeOffsetTemplate: return MakeMode<CreateOffsetFile>();
    case kModeGainTemplate: return MakeMode<CreateGainFile>();
    case kModeDefectTemplate: return MakeMode<CreateDefectFile>();
    case kModeGridTemplate: return MakeMode<CreateGridFile>();
    default: return nullptr;
    }
}

} // namespace q2
