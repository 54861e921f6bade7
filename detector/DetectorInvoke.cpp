// CDetectorBase: command invocation with its parameter checks, the command
// lists, the two "VtMap" commands and the temporary defect file.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdCmdManager.h"
#include "catalogue/FpdErrorManager.h"
#include "detector/DetectorBase.h"
#include "detector/InvokeParams.h"
#include "fpd/FpdImageDesc.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/AttrValue.h"
#include "framework/events/FpdEventManager.h"
#include "framework/util/FileSystem.h"
#include "framework/util/PathText.h"
#include "framework/util/ReplacingFile.h"
#include "framework/util/TextConvert.h"
#include "platform/log/Log.h"

namespace {

/// Work directory plus correction-subset name, in characters, that is refused.
constexpr size_t kMaxSubsetPathChars = 190;
constexpr const char* kMakeText = "Vantor";

size_t CharacterCount(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

/// Both texts name the same folder: spelled alike, or the same directory
/// reached two ways (a link, a doubled separator, "." components).
bool IsSameFolder(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    boost::system::error_code error;
    const bool same = boost::filesystem::equivalent(a.empty() ? "." : a, b.empty() ? "." : b, error);
    return !error && same;
}

} // namespace

/// The command lock held by one Invoke on this thread. Actions that must not
/// run under it (firing an event) are collected by the outermost scope of the
/// same detector and run once its Invoke has released the lock.
class CInvokeScope {
public:
    CInvokeScope(const CDetectorBase* owner, std::vector<std::function<void()>>& deferred)
        : m_owner(owner), m_deferred(deferred), m_outer(t_innermost)
    {
        t_innermost = this;
    }
    ~CInvokeScope() { t_innermost = m_outer; }
    CInvokeScope(const CInvokeScope&) = delete;
    CInvokeScope& operator=(const CInvokeScope&) = delete;

    /// The outermost scope of `owner` on this thread, or null.
    static CInvokeScope* Outermost(const CDetectorBase* owner)
    {
        CInvokeScope* found = nullptr;
        for (CInvokeScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer)
            if (scope->m_owner == owner) found = scope;
        return found;
    }

    void Defer(std::function<void()> action) { m_deferred.push_back(std::move(action)); }

private:
    static thread_local CInvokeScope* t_innermost;

    const CDetectorBase* m_owner;
    std::vector<std::function<void()>>& m_deferred;
    CInvokeScope* m_outer;
};

thread_local CInvokeScope* CInvokeScope::t_innermost = nullptr;

// ---------------------------------------------------------------------------
// Invoke and Abort

int32_t CDetectorBase::Invoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    try {
        std::vector<std::function<void()>> deferred;
        int32_t result = 0;
        {
            CAutoLock lock(m_cmdLock);
            CInvokeScope scope(this, deferred);
            result = InvokeLocked(cmdId, params, count);
        }
        for (auto& action : deferred) {
            try {
                action();
            } catch (...) {
                Caught("Invoke");
            }
        }
        return result;
    } catch (...) {
        return Caught("Invoke");
    }
}

void CDetectorBase::RunOutsideCommandLock(std::function<void()> action)
{
    if (CInvokeScope* scope = CInvokeScope::Outermost(this))
        scope->Defer(std::move(action));
    else
        action();
}

int32_t CDetectorBase::InvokeLocked(int32_t cmdId, FpdParam* params, int32_t count)
{
    // The command's key is logged where the catalogue keeps it (an unknown
    // id in decimal): the client's thread copies no name.
    const CommandDef* def = m_cmdManager != nullptr ? m_cmdManager->Find(cmdId) : nullptr;
    char number[16];
    const char* cmd = number;
    if (def != nullptr)
        cmd = def->name.c_str();
    else
        *std::to_chars(number, number + sizeof number - 1, cmdId).ptr = '\0';
    if (m_log != nullptr) m_log->always("-------------- Invoke task started, Cmd = %s --------------", cmd);

    if (def == nullptr) {
        if (m_log != nullptr) m_log->always("Invoke failed, Command can not be found, Cmd = %s", cmd);
        return fpd::kNotFound;
    }
    if (count < 0 || static_cast<size_t>(count) != def->params.size()) {
        if (m_log != nullptr) m_log->always("Invoke failed, Parameter count not match, Cmd = %s", cmd);
        return fpd::kInvalidParamCount;
    }
    if (count > 0 && params == nullptr) {
        if (m_log != nullptr) m_log->always("Invoke failed, Parameter can not be null, Cmd = %s", cmd);
        return fpd::kInvalidParamValue;
    }
    if (const int32_t r = CheckParams(def->name, cmdId, params, count); r != 0) return r;

    int32_t result = 0;
    try {
        switch (cmdId) {
        case ids::Cmd_ReadVtMap: result = ReadVtMap(params, count); break;
        case ids::Cmd_WriteVtMap: result = WriteVtMap(params, count); break;
        default: result = DoInvoke(cmdId, params, count); break;
        }
    } catch (...) {
        result = Caught("Invoke");
    }
    LogInvokeOutcome(def->name, result);
    return result;
}

int32_t CDetectorBase::CheckParams(const std::string& cmdName, int32_t cmdId, const FpdParam* params, int32_t count)
{
    const CommandDef* def = m_cmdManager->Find(cmdId);
    const char* cmd = cmdName.c_str();
    for (int32_t i = 0; i < count; ++i) {
        const FpdParam& param = params[i];
        const CommandParamDef& paramDef = def->params[static_cast<size_t>(i)];
        // A record must be what the catalogue says the parameter is: a data
        // block, or a value. A driver reads the one it expects.
        const int32_t expectedKind = paramDef.pointerFlag != 0 ? FpdParamKind_Block : FpdParamKind_Value;
        const bool typeMatches = param.kind == expectedKind &&
                                 (param.kind == FpdParamKind_Block || param.value.type == paramDef.type);
        if (!typeMatches) {
            if (m_log != nullptr)
                m_log->always("Invoke failed, Parameter type not match, Cmd = %s, ParamIndex = %d", cmd, i);
            return fpd::kInvalidParamType;
        }
        const bool valid = param.kind == FpdParamKind_Block
                               ? param.block != nullptr && param.blockLength >= 0
                               : CheckValue(param.value, paramDef.editorKind, paramDef.minimum, paramDef.maximum,
                                            paramDef.enumName) == 0;
        if (!valid) {
            if (m_log != nullptr)
                m_log->always("Invoke failed, Parameter value is invalid, Cmd = %s, ParamIndex = %d", cmd, i);
            return fpd::kInvalidParamValue;
        }
    }

    if (cmdId == ids::Cmd_SetCaliSubset && count > 0) {
        const std::string subset = TextParam(params, count, 0);
        // The subset is a folder below the work directory, where the
        // calibration plug-in reads and writes its templates: a name that
        // leads out of it, by its text or through a link, never reaches a
        // driver or the plug-in.
        if (SubsetLeadsOut(subset)) {
            if (m_log != nullptr)
                m_log->always("Invoke failed, CaliSubset '%s' leads out of the work directory, Cmd = Cmd_SetCaliSubset",
                              subset.c_str());
            return fpd::kInvalidParamValue;
        }
        if (subset.size() + CharacterCount(m_workDir) >= kMaxSubsetPathChars) {
            if (m_log != nullptr)
                m_log->always("Invoke failed, CaliSubset name too long to set, Cmd = Cmd_SetCaliSubset");
            return fpd::kPathTooLong;
        }
    }
    return 0;
}

bool CDetectorBase::ConfiguredSubset(std::string& subset) const
{
    subset = ReadText(ids::Cfg_DefaultSubset);
    if (!SubsetLeadsOut(subset)) return true;
    if (m_log != nullptr)
        m_log->alarm("Cfg_DefaultSubset '%s' leads out of the work directory: not used", subset.c_str());
    subset.clear();
    return false;
}

bool CDetectorBase::SubsetLeadsOut(const std::string& subset) const
{
    return LeadsOutOfFolder(subset) || LinkLeadsOutOf(m_workDir, subset);
}

void CDetectorBase::LogInvokeOutcome(const std::string& cmdName, int32_t result)
{
    if (m_log == nullptr) return;
    const char* cmd = cmdName.c_str();
    if (result == fpd::kPending) {
        m_log->always("Invoke returned, Cmd = %s, Task is pending", cmd);
    } else if (result == 0) {
        m_log->always("Invoke completed, Cmd = %s", cmd);
    } else {
        const ErrorDef* error = m_errorManager != nullptr ? m_errorManager->Find(result) : nullptr;
        m_log->always("Invoke failed, Cmd = %s, ErrorCode = '%d', ErrorDescription: %s", cmd, result,
                      error != nullptr ? error->message.c_str() : "");
    }
}

int32_t CDetectorBase::Abort()
{
    try {
        if (m_log != nullptr) m_log->info("Abort Task called");
        return DoAbort();
    } catch (...) {
        return Caught("Abort");
    }
}

// ---------------------------------------------------------------------------
// Command lists

int32_t CDetectorBase::GetCmdCount(int32_t* count)
{
    try {
        if (count == nullptr) return fpd::kInvalidParamValue;
        *count = m_cmdManager != nullptr ? m_cmdManager->Count() : 0;
        return 0;
    } catch (...) {
        return Caught("GetCmdCount");
    }
}

int32_t CDetectorBase::GetCmdList(FpdCmdInfo* list, int32_t count)
{
    try {
        if (list == nullptr || m_cmdManager == nullptr || count != m_cmdManager->Count())
            return fpd::kInvalidParamValue;
        int32_t i = 0;
        for (const auto& [id, command] : m_cmdManager->Commands()) {
            list[i].id = id;
            WriteTextFieldZ(list[i].key, sizeof(list[i].key), WideToNarrow(command.name));
            ++i;
        }
        return 0;
    } catch (...) {
        return Caught("GetCmdList");
    }
}

int32_t CDetectorBase::GetCmdParamCount(int32_t cmdId, int32_t* count)
{
    try {
        if (count == nullptr) return fpd::kInvalidParamValue;
        const CommandDef* def = m_cmdManager != nullptr ? m_cmdManager->Find(cmdId) : nullptr;
        if (def == nullptr) return fpd::kNotFound;
        *count = static_cast<int32_t>(def->params.size());
        return 0;
    } catch (...) {
        return Caught("GetCmdParamCount");
    }
}

int32_t CDetectorBase::GetCmdParamInfo(int32_t cmdId, FpdCmdParamInfo* info, int32_t count)
{
    try {
        if (info == nullptr) return fpd::kInvalidParamValue;
        const CommandDef* def = m_cmdManager != nullptr ? m_cmdManager->Find(cmdId) : nullptr;
        if (def == nullptr) return fpd::kNotFound;
        if (count < 0 || static_cast<size_t>(count) != def->params.size()) return fpd::kInvalidParamValue;
        for (int32_t i = 0; i < count; ++i) {
            const CommandParamDef& param = def->params[static_cast<size_t>(i)];
            FpdCmdParamInfo& out = info[i];
            out.valueType = param.type;
            out.isPointer = param.pointerFlag;
            out.isEnum = param.enumFlag;
            out.minimum = param.minimum;
            out.maximum = param.maximum;
            WriteTextFieldZ(out.name, sizeof(out.name), WideToNarrow(param.name));
            WriteTextFieldZ(out.enumName, sizeof(out.enumName), WideToNarrow(param.enumName));
            out.editorKind = param.editorKind;
        }
        return 0;
    } catch (...) {
        return Caught("GetCmdParamInfo");
    }
}

// ---------------------------------------------------------------------------
// The "VtMap" commands

int32_t CDetectorBase::ReadVtMap(FpdParam* params, int32_t count)
{
    if (count != 1) return fpd::kInvalidParamCount;
    FpdParam& param = params[0];
    if (param.kind != FpdParamKind_Block) return fpd::kInvalidParamType;
    if (param.block == nullptr || param.blockLength < 0) return fpd::kInvalidParamValue;
    const auto& blocks = m_vtMap.GetBlocks();
    const uint32_t mapLength = blocks.empty() ? 0 : blocks.front().Length();
    if (static_cast<uint32_t>(param.blockLength) < mapLength) return fpd::kInvalidParamValue;
    std::memset(param.block, 0, static_cast<size_t>(param.blockLength));
    if (mapLength > 0) std::memcpy(param.block, blocks.front().Data(), mapLength);
    return 0;
}

int32_t CDetectorBase::WriteVtMap(FpdParam* params, int32_t count)
{
    if (count != 1) return fpd::kInvalidParamCount;
    const FpdParam& param = params[0];
    if (param.kind != FpdParamKind_Block) return fpd::kInvalidParamType;
    if (param.block == nullptr || param.blockLength < 0) return fpd::kInvalidParamValue;
    // By value: the packed record holds the pointer at an unaligned offset.
    const void* const data = param.block;
    auto& blocks = m_vtMap.GetBlocks();
    blocks.clear();
    blocks.emplace_back(data, static_cast<uint32_t>(param.blockLength));
    return m_vtMap.SaveChecked(m_workDir + "VtMap");
}

// ---------------------------------------------------------------------------
// The temporary defect file

int32_t CDetectorBase::LoadTemporaryDefectFile(const std::string& folder, int32_t imageIndex)
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return fpd::kNotInitialized;

    char dirBuffer[kFpdCaliPathSize] = {};
    if (const int32_t r = calibration->GetTemplateDir(dirBuffer); r != 0) return r;

    const std::string name = std::to_string(static_cast<int64_t>(imageIndex) + 1) + ".dff";
    std::string source = folder;
    std::replace(source.begin(), source.end(), '\\', '/');
    source = EnsureTrailingSlash(source);
    const std::string target = EnsureTrailingSlash(ReadTextField(dirBuffer, sizeof(dirBuffer)));
    // The same folder spelled two ways must not be copied onto itself.
    if (!IsSameFolder(source, target)) {
        // A template folder under the work directory is the subset's: it is
        // resolved once to its real folder, which must lie inside the work
        // directory (a subset may be a link that stays inside), its missing
        // folders made on the way, and nothing below it is reached through a
        // link. A link that leads out, or was swapped to lead out after the
        // subset was taken, is refused and not written through.
        const bool belowWorkDir = !m_workDir.empty() && target.rfind(m_workDir, 0) == 0;
        if (!target.empty() && !belowWorkDir) CreateDirectories(target.c_str());
        if (m_log != nullptr)
            m_log->debug("Start LoadTemporaryDefectFile: copy from '%s' to '%s'", (source + name).c_str(),
                         (target + name).c_str());
        std::string why;
        bool copied = false;
        if (!belowWorkDir) {
            copied = CopyFileOverwrite(source + name, target + name, &why);
        } else if (const COpenFolder folder = OpenFolderInside(m_workDir, target, true, why); folder.IsOpen()) {
            copied = CopyFileOverwriteBelow(folder, source + name, target + name, &why);
        } else {
            why = "refused to write " + target + name + ": " + why;
        }
        if (!copied) {
            if (m_log != nullptr) {
                m_log->debug("LoadTemporaryDefectFile: Copy file failed");
                // The command fails: the reason belongs where its other
                // failures are seen.
                m_log->alarm("LoadTemporaryDefectFile: cannot copy, %s", why.c_str());
            }
            return fpd::kFileNotExist;
        }
    }

    const int32_t width = ReadInt(ids::Attr_Width);
    const int32_t height = ReadInt(ids::Attr_Height);
    const auto inSide = [](int32_t side) { return side > 0 && side <= static_cast<int32_t>(Image::kMaxSide); };
    int32_t loaded = fpd::kFileNotExist;
    std::vector<uint16_t> pixels;
    FpdCaliFrameInfo info{};
    if (inSide(width) && inSide(height)) {
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        loaded = calibration->LoadTemporaryDefectFile(imageIndex, pixels.data(),
                                                      static_cast<int32_t>(pixels.size() * sizeof(uint16_t)), &info);
    }
    if (loaded != 0) {
        if (m_log != nullptr) m_log->alarm("LoadTemporaryDefectFile: Load file data failed");
        return fpd::kFileNotExist;
    }

    auto image =
        std::make_shared<Image>(static_cast<uint16_t>(width), static_cast<uint16_t>(height), pixels.data());
    CImagePropertyList& properties = image->Properties();
    properties.SetText(fpd::kImageTagMaker, kMakeText);
    properties.SetText(fpd::kImageTagModel, WideToNarrow(ReadText(ids::Attr_Prod_Description)));
    properties.SetProperty(fpd::kImageTagCorrectFlag, MakeIntValue(static_cast<int32_t>(info.correctFlag)));
    properties.SetProperty(fpd::kImageTagAvgValue, MakeIntValue(info.averageValue));
    properties.SetProperty(fpd::kImageTagCenterValue, MakeIntValue(info.centreValue));

    // From inside Invoke the event waits until the command lock is released:
    // a client callback on another thread may be waiting for that lock.
    RunOutsideCommandLock([this, image] { FireDefectImage(*image); });
    return 0;
}

void CDetectorBase::FireDefectImage(Image& image)
{
    const ImagePropertyView& view = image.Properties().RefreshExportView();
    FpdImageDesc desc{image.Width(), image.Height(), 2, image.Pixels(), view.count, view.items};
    if (m_log != nullptr) m_log->debug("Before image callback");
    if (m_eventManager != nullptr) m_eventManager->Fire(ids::Evt_Image, nullptr, 0, 0, &desc, sizeof(desc));
    if (m_log != nullptr) m_log->debug("After image callback");
}
