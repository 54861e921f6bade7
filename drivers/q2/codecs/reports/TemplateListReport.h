// The "HWCalibrationFileList" report of the panel's correction template
// files (Evt_HwCaliTemplateList, the template type as its first parameter),
// built
// from the answer to the template list request. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace q2 {

/// From the answer payload (byte 1 template type, 2 in-use flag, 3 active
/// index, 4 file count n, then 33-byte entries): the entries that lie whole
/// inside the payload, at most n. `templateType` receives byte 1 (0 when the
/// payload is shorter). Each item holds Type, Index, Activity and, with
/// `withGenDate` (Brisa's panels date their files), GenDate.
std::vector<uint8_t> BuildHwCalibrationFileList(const uint8_t* payload, size_t length, int32_t& templateType,
                                                bool withGenDate = true);

} // namespace q2
