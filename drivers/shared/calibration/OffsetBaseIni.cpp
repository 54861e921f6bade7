/*
 * Builds the path by plain concatenation, so workDir must bring its own trailing separator;
 * "x.dll" becomes "x.ini", from which one integer is read.
 */
#include "drivers/shared/calibration/OffsetBaseIni.h"

#include "framework/attributes/IniParser.h"
#include "framework/util/Format.h"

namespace drv {

namespace {

constexpr int32_t kOffsetBaseWithoutKey = 400;

} // namespace

std::optional<int32_t> ReadOffsetBaseIni(const std::string& workDir, std::string_view caliImp)
{
    CIniParser ini;
    if (!ini.Load(workDir + DropLastCharacters(caliImp, 3) + "ini")) return std::nullopt;
    int32_t base = 0;
    return ini.GetInt("offset", "Cfg_Base", base) ? base : kOffsetBaseWithoutKey;
}

} // namespace drv
