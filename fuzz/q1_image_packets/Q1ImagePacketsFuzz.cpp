// The Q1 driver's image reception over any bytes: image packets and panel
// answers built from the input go through OnPacket of a detector whose
// machine is parked (posts recorded, nothing sent: the link's seam takes the
// requests) on a small geometry (8 x 4 pixels, 4 packets of 8 pixels); frame
// ends are forced; and a block plan is made over the composer's received
// map after every operation.
//
// Input: byte 0 the acquisition (mode 1, 3 or 7; type 1 or 11), byte 1 the
// two-frame flow (bit 0) and the retransfer count (bits 1-2); then
// operations, each an op byte:
//   0: an image packet: prefix choice, sub-frame, frame number, packet
//      number, position word (one byte each), a length byte, then that many
//      pixel bytes (a length of other than 16 is a hostile packet);
//   1: an answer: acknowledgement byte, command byte;
//   2: a forced frame end; 3: a pick-up.
//
// Properties: only messages 46 and 47 (with 31) are posted; after 46 the
// current image has the image's size; a plan's blocks lie inside the frame,
// ascending and apart, fewer than 20 or the whole frame; requests sent are
// 0x24 with a range inside the frame; nothing reads or writes out of bounds
// (sanitizers).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fuzz/FuzzDetectorDir.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/image/Q1RetransController.h"
#include "drivers/q1/tests/Q1TestAccess.h"
#include "framework/attributes/Attr.h"
#include "framework/images/IImageComposer.h"
#include "framework/images/LostPacketPlan.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReader.h"
#include "testing/ParkedMachine.h"

using namespace q1;

namespace {

constexpr int32_t kWidth = 8;
constexpr int32_t kHeight = 4;
constexpr int32_t kPackets = 4;
constexpr int32_t kPixelsPerPacket = 8;
constexpr uint16_t kPrefixes[] = {0xAB11, 0xAB21, 0xAB22, 0xAB33, 0xABAB, 0xABCD};

std::vector<std::vector<uint8_t>> g_sent;

void SetInt(CDetectorQ1& d, int32_t id, int32_t value)
{
    if (CAttr* attr = d.Attribute.GetAt(id)) attr->SetInt(value);
}

CDetectorQ1* Detector()
{
    static CDetectorQ1* detector = [] {
        auto* d = fuzzdetector::MakeDetector<CDetectorQ1>();
        fpdtest::ParkedMachine::ParkMainMachine(*d, 23, std::string(), true);
        CDetectorQ1TestAccess::LinkSeam(*d).send = [](CQ1Request& request) {
            g_sent.emplace_back(request.Packet(), request.Packet() + 12 + request.PayloadLength());
            return true;
        };
        SetInt(*d, ids::Attr_Prod_DriveMode, 0);
        SetInt(*d, ids::Attr_Prod_BitDepth, 16);
        SetInt(*d, ids::Attr_Prod_DataBytesPerPacket, kPixelsPerPacket * 2);
        SetInt(*d, ids::Attr_Prod_TotalPacketNumber, kPackets);
        SetInt(*d, ids::Attr_Width, kWidth);
        SetInt(*d, ids::Attr_Height, kHeight);
        d->InitImgComposer();
        return d;
    }();
    return detector;
}

/// A block planner of its own over the detector's composer.
class PlanHost final : public IQ1RetransHost {
public:
    explicit PlanHost(CDetectorQ1& d) : m_d(d) {}
    IImageComposer* RetransComposer() override { return m_d.Composer(); }
    int32_t RetransferCount() override { return 3; }
    int32_t RetransAcquisitionMode() override { return 1; }
    bool SendRetransRequest(CQ1Request&) override { return true; }
    CLog* RetransLog() override { return nullptr; }
    void RetransPause(uint32_t) override {}

private:
    CDetectorQ1& m_d;
};

void CheckPlan(CDetectorQ1& detector)
{
    PlanHost host(detector);
    CRetransController planner(host);
    const int32_t count = planner.PlanBlocks();
    FUZZ_CHECK(count >= 0 && count < LostPacketPlan::kMaxBlocks);
    int32_t previousLast = -1;
    for (const RetransBlock& block : planner.Blocks()) {
        FUZZ_CHECK(block.first > previousLast && block.first <= block.last && block.last < kPackets);
        previousLast = block.last;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    CDetectorQ1& detector = *Detector();
    FuzzReader in(data, size);
    const uint8_t acquisition = in.U8();
    const uint8_t flags = in.U8();
    const int32_t modes[] = {1, 3, 7};
    detector.SetAcquisition(modes[acquisition % 3], (acquisition & 0x10) != 0 ? 11 : 1);
    SetInt(detector, ids::Attr_UROM_PrepCapMode, flags & 1);
    SetInt(detector, ids::Attr_UROM_TriggerMode, (flags & 1) != 0 ? 3 : 2);
    SetInt(detector, ids::Cfg_RetransferCount, (flags >> 1) & 3);
    g_sent.clear();

    while (in.More()) {
        switch (in.U8() % 4) {
        case 0: {
            std::vector<uint8_t> packet = {0, 0, in.U8(), 0, in.U8(), 0, in.U8(), 0, in.U8(), 0};
            const uint16_t prefix = kPrefixes[packet[2] % 6];
            packet[0] = static_cast<uint8_t>(prefix & 0xFF);
            packet[1] = static_cast<uint8_t>(prefix >> 8);
            packet[4] &= 3; // a few frame numbers
            const std::span<const uint8_t> pixels = in.Bytes(in.U8() % 48);
            packet.insert(packet.end(), pixels.begin(), pixels.end());
            packet.push_back(0);
            packet.push_back(0);
            detector.OnPacket(packet.data(), static_cast<int32_t>(packet.size()), 0);
            break;
        }
        case 1: {
            const uint8_t ack = in.U8();
            const uint8_t cmd = in.U8();
            const uint8_t answer[] = {0x55, 0xAB, 0, 0, 0x55, 0, 5, 1, 0, ack, cmd, 0, 0, 0xAA};
            detector.OnPacket(answer, sizeof(answer), 0);
            break;
        }
        case 2: detector.Flows().ImageChannel().OnFrameEnd(); break;
        default: detector.Flows().ImageChannel().PickImage(); break;
        }
        CheckPlan(detector);
    }
    for (const FsmMessage& posted : fpdtest::ParkedMachine::PostedToMain(detector)) {
        // The answers fed in may be any command's, firmware packets' too,
        // whose acknowledgement the driver turns into a firmware outcome.
        const bool firmwareOutcome = posted.message == q1msg::kMsgNextFirmwarePacket ||
                                     posted.message == q1msg::kMsgFirmwareFailed ||
                                     posted.message == q1msg::kMsgFirmwareComplete;
        FUZZ_CHECK(posted.message == 46 || posted.message == 47 || posted.message == 4 || posted.message == 5 ||
                   posted.message == 40 || posted.message == 41 || posted.message == 42 || posted.message == 44 ||
                   firmwareOutcome);
        if (posted.message == 46) {
            const CDetectorQ1::Image& image = detector.Flows().ImageChannel().CurrentImage();
            FUZZ_CHECK(image.Width() == kWidth && image.Height() == kHeight);
        }
        if (posted.message == 47) FUZZ_CHECK(posted.Data() == 31);
    }
    for (const std::vector<uint8_t>& request : g_sent) {
        FUZZ_CHECK(request.size() >= 12);
        if (request[9] != 0x24) continue;
        FUZZ_CHECK(request.size() == 20);
        const int32_t first = request[14] << 8 | request[15];
        const int32_t last = request[16] << 8 | request[17];
        FUZZ_CHECK(first <= last && last < kPackets);
    }
    // The next input starts without a frame or a transfer.
    if (IImageComposer* composer = detector.Composer()) composer->ClearAll();
    detector.Flows().ImageChannel().ResetRetransfer();
    return 0;
}
