// The offset base that the calibration plug-in's settings file gives, for
// the products whose factory configuration carries it. The file is the
// plug-in's library name (Cfg_CaliImp) with its last three characters
// replaced by "ini", in the work directory. Outside input: read only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drv {

/// The offset base when the file lies beside the work directory's other
/// files and loads: [offset] Cfg_Base, or 400 without that key. Nothing
/// when the file cannot be loaded. A name of fewer than three characters
/// leaves nothing of itself in the file's name.
std::optional<int32_t> ReadOffsetBaseIni(const std::string& workDir, std::string_view caliImp);

} // namespace drv
