// What a change of the correction option needs, over the offset, gain and
// defect groups: the panel's correction to switch, a software template file;
// the change itself, from the requested option to the panel's switch or the
// plug-in; and, once the panel has switched, how the option is applied. Both
// drivers that keep a Q2 correction option (Brisa, Corvo) decide and apply it
// the same way; how each checks the option, what else it weighs, how it
// switches its panel and ends the option's task is its own
// (IQ2CorrectOptionHost). Stateless; any thread (the change on the caller's:
// the machine's or the calibration plug-in's).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"

class CLog;
class IFpdCalibration;

namespace q2 {

namespace q2corr {
// Enm_CorrectOption groups.
inline constexpr int32_t kHwOffsetBits = ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_HW_PostOffset;
inline constexpr int32_t kSwOffsetBits = ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_SW_PostOffset;
inline constexpr int32_t kOffsetGroup = kHwOffsetBits | kSwOffsetBits;
inline constexpr int32_t kGainGroup = ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_SW_Gain;
inline constexpr int32_t kDefectGroup = ids::Enm_CorrectOp_HW_Defect | ids::Enm_CorrectOp_SW_Defect;
inline constexpr int32_t kHwCorrectionSet = kHwOffsetBits | ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_HW_Defect;
/// The hardware (panel) half of an option; the software half is above it.
inline constexpr int32_t kHardwareHalf = 0xFFFF;
static_assert(kOffsetGroup == 0x30003 && kGainGroup == 0x40004 && kDefectGroup == 0x100010 && kHwCorrectionSet == 0x17);
} // namespace q2corr

/// Bits of the needs word.
inline constexpr int32_t kNeedPanelSwitch = 0x1;  ///< the panel's correction must change
inline constexpr int32_t kNeedSwTemplate = 0xE;   ///< a software template file is missing
/// The bits of kNeedSwTemplate by which the needs word is read as a missing
/// software template.
inline constexpr int32_t kSwTemplateMissingBits = 0xC;
static_assert((kNeedSwTemplate & kSwTemplateMissingBits) == kSwTemplateMissingBits);
/// True when the needs word says a software template is missing.
constexpr bool SwTemplateMissing(int32_t needs) { return (needs & kSwTemplateMissingBits) == kSwTemplateMissingBits; }

struct CorrectionChange {
    int32_t wanted = 0;   ///< the requested option, after gain and defect followed the offset
    int32_t current = 0;  ///< Attr_CurrentCorrectOption
    /// Prep trigger with Acq2 capture: software pre-offset then needs no file.
    bool prepAcq2 = false;
    /// Whether the plug-in's current template file of a kind exists
    /// (kSw*Template, Q2CalibrationSetup.h).
    std::function<bool(int32_t kind)> templateExists;
};

/// The needs word of the change, or nothing when an offset, gain or defect
/// group asks for the panel and the plug-in at once.
std::optional<int32_t> CorrectionNeeds(const CorrectionChange& change);

/// Writes Attr_CurrentCorrectOption.
using SetCurrentOption = std::function<void(int32_t option)>;

/// The option the panel has switched to, applied whole: debug "CDetectorQ2::Set
/// CorrectionOption:0x%x", `setCurrent(requested)`, then the plug-in's
/// SetCorrectOption. The plug-in's code (0 without a plug-in).
int32_t ApplySwitchedOption(CLog* log, IFpdCalibration* calibration, int32_t requested,
                            const SetCurrentOption& setCurrent);

/// The driver's messages that switch the panel's offset, gain or defect
/// correction.
struct PanelSwitchMessages {
    uint32_t offset = 0;
    uint32_t gain = 0;
    uint32_t defect = 0;
};

/// The message that switches the first group (offset, gain, defect) in which
/// `requested` and `current` differ; 0 when none does.
uint32_t PanelSwitchMessage(int32_t requested, int32_t current, const PanelSwitchMessages& messages);

/// The Enm_OffsetType of the panel's offset `option` asks for.
int32_t HwOffsetTypeOf(int32_t option);

/// What a change of the correction option asks of a driver, in the order it
/// asks it.
class IQ2CorrectOptionHost {
public:
    virtual CLog* OptionLog() = 0;
    virtual int32_t ReadInt(int32_t attrId) = 0;
    virtual void WriteInt(int32_t attrId, int32_t value) = 0;
    /// Tells the tasks waiting for an option change that it ended.
    virtual void PostChangeEnded() = 0;
    /// The driver's check of the option: 0, or the change's result.
    virtual int32_t ValidateOption(int32_t option) = 0;
    /// Whether gain and defect also follow an offset from the panel to the
    /// plug-in (they always follow one from the plug-in to the panel).
    virtual bool FollowsToSoftware() = 0;
    /// The option after gain and defect followed the offset.
    virtual void StoreRequested(int32_t option) = 0;
    virtual IFpdCalibration* OptionCalibration() = 0;
    /// The needs word with what the driver weighs beyond the three groups.
    virtual int32_t MoreNeeds(int32_t requested, int32_t current, int32_t needs) = 0;
    /// The panel must switch: the change's result, or nothing when nothing on
    /// the panel changes and the plug-in alone applies the option.
    virtual std::optional<int32_t> SwitchPanel(int32_t requested, int32_t current) = 0;
    /// The plug-in refused the option with `code`: the change's result.
    virtual int32_t PlugInRefused(int32_t code) = 0;
    /// The plug-in alone applied the option and Attr_CurrentCorrectOption is
    /// written; before the end is posted.
    virtual void OptionApplied() = 0;
    /// After the end is posted: the option's task, when it runs, succeeds.
    virtual void FinishOptionTask() = 0;

protected:
    ~IQ2CorrectOptionHost() = default;
};

/// The part of IQ2CorrectOptionHost that a Q2 driver's detector answers
/// alike: its log and its attributes (Detector's Log, ReadAttrInt and
/// WriteAttrInt). Refers to the detector, which outlives it.
template <class Detector>
class CQ2DetectorCorrectOptionHost : public IQ2CorrectOptionHost {
public:
    explicit CQ2DetectorCorrectOptionHost(Detector& detector) : m_detector(detector) {}

    CLog* OptionLog() override { return m_detector.Log.Get(); }
    int32_t ReadInt(int32_t attrId) override { return m_detector.ReadAttrInt(attrId); }
    void WriteInt(int32_t attrId, int32_t value) override { m_detector.WriteAttrInt(attrId, value); }

protected:
    ~CQ2DetectorCorrectOptionHost() = default;
    Detector& m_detector;
};

/// A change of the correction option to `option`: without the command
/// channel none; the driver's check; the panel's gain needs its offset, its
/// defect correction its gain; gain and defect follow the offset; the needs;
/// then the panel's switch or the plug-in alone. Debug "CDetectorQ2::Current
/// CorrectionOption:0x%x" first, "CDetectorQ2::Set CorrectionOption:0x%x"
/// when the plug-in applied it. Every refusal posts the end.
int32_t ChangeCorrectOption(IQ2CorrectOptionHost& host, int32_t option);

/// The plug-in refused `requested`: only what the panel does (the option's
/// low 16 bits) stays applied, and the plug-in is set to no correction.
void KeepPanelHalf(IFpdCalibration* calibration, int32_t requested, const SetCurrentOption& setCurrent);

} // namespace q2
