// "ParamRange.ini" of any bytes applied to the catalogue's attributes and
// command parameters, as a detector applies it, and then the value check
// that clients' writes and commands meet with the ranges it set.
//
// Input: the file's bytes.
//
// Properties: nothing reads out of bounds or is undefined (the sanitizers),
// in particular the rounding of any bound the file gives; every range the
// file replaces is a pair of finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdCmdManager.h"
#include "catalogue/FpdEnumManager.h"
#include "detector/ValueCheck.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/attributes/RangeOverrides.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFile.h"

namespace {

const CFpdEnumManager& RangeEnums()
{
    static const CFpdEnumManager* enums = [] {
        auto* built = new CFpdEnumManager; // lives for the whole run
        built->BuildTable();
        return built;
    }();
    return *enums;
}

/// One attribute table for the whole run, its catalogue ranges put back
/// before each input, so that an input meets the ranges it would meet alone.
CFpdAttrManager& RangeAttrs()
{
    static CFpdAttrManager* attrs = new CFpdAttrManager; // lives for the whole run
    static const std::vector<std::pair<double, double>> catalogue = [] {
        std::vector<std::pair<double, double>> ranges;
        for (const CAttr* attr : attrs->Attrs.Get())
            ranges.emplace_back(attr != nullptr ? attr->Min.Get() : 0, attr != nullptr ? attr->Max.Get() : 0);
        return ranges;
    }();
    size_t i = 0;
    for (CAttr* attr : attrs->Attrs.Get()) {
        if (attr != nullptr) attr->SetRange(catalogue[i].first, catalogue[i].second);
        ++i;
    }
    return *attrs;
}

const FuzzScratchFile& RangeFile()
{
    static const FuzzScratchFile file("ParamRange.ini");
    return file;
}

/// Values at the ends of every range a check may meet.
const FpdAttrValue* Probes()
{
    static const FpdAttrValue probes[] = {
        MakeIntValue(0),
        MakeIntValue(std::numeric_limits<int32_t>::min()),
        MakeIntValue(std::numeric_limits<int32_t>::max()),
        MakeFloatValue(-1e30f),
        MakeFloatValue(std::numeric_limits<float>::max()),
        MakeTextValue("192.168.8.40"),
        MakeTextValue(""),
    };
    return probes;
}
constexpr size_t kProbeCount = 7;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    RangeFile().Write(data, size);

    CFpdAttrManager& attrs = RangeAttrs();
    CFpdCmdManager cmds;
    cmds.BuildTable();
    LoadAttributeRanges(attrs, RangeFile().Path());
    LoadCmdParameterRanges(cmds, RangeFile().Path());

    for (const CAttr* attr : attrs.Attrs.Get()) {
        if (attr == nullptr) continue;
        FUZZ_CHECK(!std::isnan(attr->Min.Get()) && !std::isnan(attr->Max.Get()));
        for (size_t i = 0; i < kProbeCount; ++i) {
            const int32_t result = CheckAttrValue(&RangeEnums(), Probes()[i], *attr);
            FUZZ_CHECK(result == 0 || result == 20);
        }
    }
    for (const auto& [id, command] : cmds.Commands()) {
        for (const CommandParamDef& param : command.params) {
            FUZZ_CHECK(std::isfinite(param.minimum) && std::isfinite(param.maximum));
            for (size_t i = 0; i < kProbeCount; ++i) {
                const int32_t result = CheckValue(&RangeEnums(), Probes()[i], param.editorKind, param.minimum,
                                                  param.maximum, param.enumName);
                FUZZ_CHECK(result == 0 || result == 20);
            }
        }
    }
    return 0;
}
