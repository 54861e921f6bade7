/*
 * Steers the frames of a dynamic defect run into light and dark image positions. OnImage passes
 * frames to the plug-in, and OnAcquireEnd, called once a frame is corrected, selects that frame
 * and counts it. Light images are collected until the target is met, then the sequence stops and
 * the dark ones follow in the next. Plan fixes the first position of a point, and the end of a
 * point moves it on. The two callbacks run on different threads and share their state through
 * atomics.
 */
#include "drivers/q2/modes/CreateDynamicDefectFile.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "catalogue/CatalogueIds.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/IniParser.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

constexpr const char* kSettingsFile = "calib.ini";
constexpr const char* kSection = "defect";
/// Bounds of the settings: more frames than a sequence can carry make no sense.
constexpr int32_t kMaxFrames = 0xFFFF;

int32_t Saturate(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

CreateDynamicDefectFile::CreateDynamicDefectFile(IQ2ModeHost& host, const std::string& workDir)
    : CreateDynamicCaliFile(host)
{
    ReadSettings(workDir + kSettingsFile);
}

void CreateDynamicDefectFile::ReadSettings(const std::string& path)
{
    CIniParser ini;
    if (!ini.Load(path)) return;
    int32_t value = 0;
    // The setting counts images, but each image needs a light and a dark slot, hence the doubling:
    // 5 images give 10 slots. The clamp keeps the product well inside 32 bits.
    if (ini.GetInt(kSection, "Cfg_FramesOfHighestDose", value)) m_slots[3] = 2 * std::clamp(value, 0, kMaxFrames);
    if (ini.GetInt(kSection, "Cfg_IgnoreDarks", value)) m_darkWarmUp = std::clamp(value, 0, kMaxFrames);
    if (ini.GetInt(kSection, "Cfg_IgnoreLights", value)) m_lightWarmUp = std::clamp(value, 0, kMaxFrames);
}

int32_t CreateDynamicDefectFile::GenerationOption() const { return ids::Enm_CorrectOp_SW_PreOffset; }

int32_t CreateDynamicDefectFile::SlotCount(int32_t point) const
{
    return point >= 0 && point < kPoints ? m_slots[static_cast<size_t>(point)] : 0;
}

void CreateDynamicDefectFile::Enter()
{
    m_warmUp.store(m_lightWarmUp);
    m_imagesPerPoint.store(m_host.RequestedFrames());
    m_light.store(0);
    m_dark.store(0);
    BeginCorrection();
    m_host.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_DefectGen);
}

void CreateDynamicDefectFile::Leave()
{
    RestoreCorrection();
    m_host.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
}

int32_t CreateDynamicDefectFile::Plan(int32_t point, int32_t count)
{
    int64_t first = 0;
    // A point starts after the slots of all points before it: with the default table, point 3
    // starts at 2 + 2 + 2 = 6. A negative point gives 0, and one past the table sums the whole
    // table.
    for (int32_t i = 0; i < std::min(point, kPoints); ++i) first += m_slots[static_cast<size_t>(i)];
    m_first.store(Saturate(first));
    return CreateDynamicCaliFile::Plan(point, count);
}

void CreateDynamicDefectFile::Reset()
{
    m_reportPending.store(true);
    m_warmUp.store(m_lightWarmUp);
    m_light.store(0);
    m_dark.store(0);
    CreateDynamicCaliFile::Reset();
}

void CreateDynamicDefectFile::OnImage(uint16_t /*frameNumber*/, const uint8_t* data, int32_t length,
                                      int32_t /*frameKind*/, Q2FrameTag /*tag*/)
{
    // The exchange lets only the first frame after arming report the task; later frames find the
    // flag cleared.
    if (m_reportPending.exchange(false)) m_host.SucceedTask();
    if (m_planned.load() && TakeWarmUp()) return;
    ForwardDynamic(data, length);
}

bool CreateDynamicDefectFile::Select(int32_t position, bool light, int32_t count, int32_t target)
{
    IQ2ModeHost& d = m_host;
    IFpdCalibration* calibration = d.CalibrationPlugin();
    const bool selected = calibration != nullptr && calibration->DefectSelectCurrent(position, 0) == 0;
    const int32_t shown = selected ? count + 1 : count;
    if (CLog* log = d.ModeLog()) {
        const int32_t point = m_point.load();
        if (selected)
            log->debug(light ? "SelectDefect point:%d, light:%d/%d, pos:%d" : "SelectDefect point:%d, dark:%d/%d, pos:%d",
                       point, shown, target, position);
        else
            log->warn(light ? "SelectDefect failed! point:%d, light:%d/%d, pos:%d"
                            : "SelectDefect failed! point:%d, dark:%d/%d, pos:%d",
                      point, shown, target, position);
    }
    return selected;
}

void CreateDynamicDefectFile::OnAcquireEnd()
{
    if (!m_planned.load()) {
        m_pending.store(true);
        PostProgress();
        return;
    }
    IQ2ModeHost& d = m_host;
    const int32_t target = m_imagesPerPoint.load();
    const int64_t first = m_first.load();
    const int32_t light = m_light.load();
    if (light < target) {
        // From first position 6 the light images go to 6, 8, 10 and so on. A failed selection
        // leaves the count alone, so the next frame is tried at the same position.
        if (Select(Saturate(first + 2 * int64_t{light}), true, light, target)) m_light.store(light + 1);
        PostProgress();
        if (m_light.load() == target) {
            m_reportPending.store(true);
            // The dark sequence has its own warm-up count, which must be loaded before its first
            // frame reaches OnImage.
            m_warmUp.store(m_darkWarmUp);
            d.StopAcquireLightForDefect();
        }
        return;
    }
    const int32_t dark = m_dark.load();
    if (dark >= target) return;
    // IsPending reads false from the first dark frame until an unplanned frame is handled.
    m_pending.store(false);
    if (Select(Saturate(first + 2 * int64_t{dark} + 1), false, dark, target)) m_dark.store(dark + 1);
    PostProgress();
    if (m_dark.load() == target) {
        m_point.fetch_add(1);
        // The next point begins behind this one's pairs: first 6 and target 5 give 16. Reset
        // leaves the point index and this position as they are, so both survive it.
        m_first.store(Saturate(first + 2 * int64_t{target}));
        Reset();
        d.StopAcquireForDefect();
    }
}

} // namespace q2
