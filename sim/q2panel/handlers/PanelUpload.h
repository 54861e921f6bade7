// An upload that the simulated panel begins by itself on the image channel
// (a stored image it sends in-band): the start request of `fileType` named
// `name`, then, on the host's start response, the packets of `file` in
// order and the end request; after the host's end response the panel pushes
// 0xEB with `finishPush` (nothing when it is empty). Call with the panel's
// lock held (from a handler or a step). The transfer peer plays it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simq2 {

class CSimQ2Panel;

void SimQ2StartPanelUpload(CSimQ2Panel& panel, uint16_t fileType, const std::string& name, std::vector<uint8_t> file,
                           std::vector<uint8_t> finishPush);

} // namespace simq2
