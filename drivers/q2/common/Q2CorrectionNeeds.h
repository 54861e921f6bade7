// What a change of the correction option needs, over the offset, gain and
// defect groups: the panel's correction to switch, a software template file;
// and, once the panel has switched, how the option is applied. Both drivers
// that keep a Q2 correction option (Brisa, Corvo) decide and apply it the
// same way; what each then does with the answer is its own. Stateless; any
// thread (the application on the caller's machine thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "drivers/q2/common/Q2CalibrationSetup.h"

class CLog;
class IFpdCalibration;

namespace q2 {

/// Bits of the needs word.
inline constexpr int32_t kNeedPanelSwitch = 0x1;  ///< the panel's correction must change
inline constexpr int32_t kNeedSwTemplate = 0xE;   ///< a software template file is missing
/// True when the needs word says a software template is missing.
constexpr bool SwTemplateMissing(int32_t needs) { return (needs & 0xC) == 0xC; }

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

/// The plug-in refused `requested`: only what the panel does (the option's
/// low 16 bits) stays applied, and the plug-in is set to no correction.
void KeepPanelHalf(IFpdCalibration* calibration, int32_t requested, const SetCurrentOption& setCurrent);

} // namespace q2
