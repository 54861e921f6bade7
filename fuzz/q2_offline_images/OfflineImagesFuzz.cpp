// libFuzzer target: the panel's stored-image answers (0xEA) as the driver
// decodes them, and the offline image list they fill. The input is a run of
// answers, each a length byte and that many payload bytes (the last one
// takes what is left); each goes through CQ2OfflineImagesFlow::ParseOfflineImageReply
// (op 2 and 3 confirmations, op 6 long-list headers and packets, op 7
// results; the short list has a target of its own and is skipped). Then the
// long report is built and the searched id looked up.
// The detector is a bare object (no work directory, plug-ins or machines).
//
// Properties: nothing reads outside the bytes (the sanitizers watch); every
// stored record has the list's record size and lies inside the announced
// count; records per packet fit 1400 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "drivers/q2/services/OfflineImageList.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

namespace {

CDetectorQ2* Detector()
{
    static CDetectorQ2* detector = new CDetectorQ2(); // lives for the whole run
    return detector;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDetectorQ2& d = *Detector();
    OfflineImageList& list = d.Flows().OfflineImagesFlow().Images();
    list.Reset(0, 1);
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const std::span<const uint8_t> payload(data + at + 1, length);
        at += 1 + length;
        if (!payload.empty() && payload[0] == 1) continue;
        d.Flows().OfflineImagesFlow().ParseOfflineImageReply(payload);
    }
    const int32_t recordSize = list.RecordSize();
    FUZZ_CHECK(list.RecordsPerPacket() * recordSize <= OfflineImageList::kPacketBytes);
    for (int32_t i = 0; i < list.RecordCount(); ++i) {
        const size_t stored = list.Record(i).size();
        FUZZ_CHECK(stored == 0 || stored == static_cast<size_t>(recordSize));
    }
    FUZZ_CHECK(list.Record(list.RecordCount()).empty());
    list.SetSearchedImageId(size > 4 ? static_cast<int32_t>(data[size - 1]) : 0);
    const int32_t slot = list.FindIndexByImageId();
    FUZZ_CHECK(slot == -1 || (slot >= 1 && slot <= list.RecordCount()));
    FUZZ_CHECK((slot == -1) == list.FileNameOfImageId().empty());
    d.Flows().OfflineImagesFlow().Images().BuildXml();
    return 0;
}
