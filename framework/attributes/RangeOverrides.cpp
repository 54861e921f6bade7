#include "framework/attributes/RangeOverrides.h"

#include <cmath>
#include <limits>
#include <vector>

#include "fpd/FpdAttrValue.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrManager.h"
#include "framework/attributes/CmdManager.h"
#include "framework/attributes/DecimalText.h"
#include "framework/attributes/IniParser.h"
#include "framework/util/Split.h"
#include "framework/util/TextConvert.h"
#include "platform/log/Log.h"

namespace {

const char kAttributeSection[] = "Attribute";
const char kCmdParameterSection[] = "CmdParameter";

enum class RangeText { Absent, Ignored, Invalid, Inverted, Valid };

// Reads the range of `key` in `section`: Absent when the file has no such
// entry, Ignored when the value does not split into exactly two pieces,
// Invalid when a piece is not a number, Inverted when the minimum is above
// the maximum (a range no value lies in), Valid with both numbers.
// `pieces` receives the value's pieces.
RangeText ReadRange(const CIniParser& parser, const char* section, const std::string& key, double& minimum,
                    double& maximum, std::vector<std::string>& pieces)
{
    std::string value;
    if (!parser.GetString(section, key, value)) return RangeText::Absent;
    SplitTilde(value, pieces);
    if (pieces.size() != 2) return RangeText::Ignored;
    if (!ParseWholeDecimal(pieces[0], minimum) || !ParseWholeDecimal(pieces[1], maximum)) return RangeText::Invalid;
    return minimum > maximum ? RangeText::Inverted : RangeText::Valid;
}

bool FitsFloat(double value)
{
    return std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

void WarnInvalid(CLog* log, const std::string& path, const char* section, const std::string& key)
{
    if (log != nullptr)
        log->warn("Range of %s in section %s of %s is not a pair of numbers, ignored", key.c_str(), section,
                  path.c_str());
}

// Taken, such a range would refuse every later value of the attribute or
// parameter; the catalogue's range stays instead.
// The numbers are quoted as the file writes them (checked decimal text).
void WarnInverted(CLog* log, const std::string& path, const char* section, const std::string& key,
                  const std::vector<std::string>& pieces)
{
    if (log != nullptr)
        log->warn("Range of %s in section %s of %s has its minimum %s above its maximum %s, ignored", key.c_str(),
                  section, path.c_str(), pieces[0].c_str(), pieces[1].c_str());
}

} // namespace

bool LoadAttributeRanges(CAttrManager& attrManager, const std::string& path, CLog* log)
{
    CIniParser parser;
    parser.SetLog(log);
    if (!parser.Load(WideToNarrow(path))) return false;
    for (CAttr* attr : attrManager.Attrs.Get()) {
        if (attr == nullptr) continue;
        const std::string key = WideToNarrow(attr->Key.Get());
        // A keyless attribute would otherwise take the range of a line "=a~b".
        if (key.empty()) continue;
        double minimum = 0;
        double maximum = 0;
        std::vector<std::string> pieces;
        switch (ReadRange(parser, kAttributeSection, key, minimum, maximum, pieces)) {
        case RangeText::Valid: attr->SetRange(minimum, maximum); break;
        case RangeText::Invalid: WarnInvalid(log, path, kAttributeSection, key); break;
        case RangeText::Inverted: WarnInverted(log, path, kAttributeSection, key, pieces); break;
        default: break;
        }
    }
    return true;
}

bool LoadCmdParameterRanges(CCmdManager& cmdManager, const std::string& path, CLog* log)
{
    CIniParser parser;
    parser.SetLog(log);
    if (!parser.Load(WideToNarrow(path))) return false;
    for (const auto& [id, command] : cmdManager.Commands()) {
        for (size_t i = 0; i < command.params.size(); ++i) {
            const CommandParamDef& param = command.params[i];
            if (param.type == FpdValueType_Text) continue;
            const std::string key = WideToNarrow(command.name + "." + param.name);
            double minimum = 0;
            double maximum = 0;
            std::vector<std::string> pieces;
            switch (ReadRange(parser, kCmdParameterSection, key, minimum, maximum, pieces)) {
            case RangeText::Valid:
                if (FitsFloat(minimum) && FitsFloat(maximum))
                    cmdManager.SetParamRange(id, i, static_cast<float>(minimum), static_cast<float>(maximum));
                else
                    WarnInvalid(log, path, kCmdParameterSection, key);
                break;
            case RangeText::Invalid: WarnInvalid(log, path, kCmdParameterSection, key); break;
            case RangeText::Inverted: WarnInverted(log, path, kCmdParameterSection, key, pieces); break;
            default: break;
            }
        }
    }
    return true;
}
