// CDetectorQ2::DoInvoke, the command gate's entry, and the defaults of the
// conditions the gate asks of other parts of the driver.
#include <exception>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/detector/Q2CommandGate.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/modes/CreateDefectFile.h"
#include "drivers/q2/modes/CreateGainFile.h"
#include "drivers/q2/modes/CreateGridFile.h"
#include "drivers/q2/modes/CreateOffsetFile.h"
#include "framework/util/FileSystem.h"

namespace q2 {

int32_t CDetectorQ2::DoInvoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    try {
        if (!m_taskTracker) return fpd::kStateError; // the object is being destroyed
        return CQ2CommandGate(*this).Invoke(cmdId, params, count);
    } catch (...) {
        Caught("DoInvoke");
        return fpd::kUnknownError;
    }
}

void CDetectorQ2::BindGateHooks()
{
    // Until the template flows answer them, the gate finds no template
    // operation.
    m_gate.composerIdle = [this] { return m_imageChannel->Composer().IsIdle(); };
    m_gate.resetComposer = [this] { m_imageChannel->ResetComposer(); };
    m_gate.makeTemplateMode = [this](int32_t kind) { return NewTemplateMode(kind); };
    m_gate.userRomConflict = [this] { return CheckUserConfig(); };
    m_gate.factoryRomConflict = [this] { return CheckFactoryConfig(); };
    m_gate.factoryRomRead = [this] { return m_factoryConfigRead.load(); };
    m_gate.wifiSettingsValid = [this] { return CheckWifiChannel(); };
    m_gate.deepSleep = [this] { return m_deepSleep.load(std::memory_order_relaxed); };
    m_gate.selectGainImage = [this](int32_t image, int32_t param) { return SelectGainCurImage(image, param); };
    m_gate.selectDefectImage = [this](int32_t image) { return SelectDefectCurImage(image); };
    m_gate.selectImageForCreate = [this](int32_t index) { return SelectImageForCreate(index); };
    m_gate.gainGeneration = [this] { return GenerateGainFile(); };
    m_gate.defectGeneration = [this] { return DefectGeneration(); };
    m_gate.gridGeneration = [this] { return GridGeneration(); };
    m_gate.freeDiskMB = [this](uint32_t& megabytes) { return GetFreeDiskSpaceMB(megabytes, WorkDir()); };
    m_gate.freeMemoryMB = [] { return GetFreeMemoryMB(); };
}

std::unique_ptr<AcquireImgMode> CDetectorQ2::NewTemplateMode(int32_t kind)
{
    switch (kind) {
    case CreateOffsetFile::kMode: return MakeMode<CreateOffsetFile>();
    case CreateGainFile::kMode: return MakeMode<CreateGainFile>();
    case CreateDefectFile::kMode: return MakeMode<CreateDefectFile>();
    case CreateGridFile::kMode: return MakeMode<CreateGridFile>();
    default: return nullptr;
    }
}

} // namespace q2
