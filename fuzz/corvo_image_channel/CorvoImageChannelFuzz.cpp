// The Corvo image path over any frames: each frame cut from the input goes
// through OnPacket into the image path of a bare detector object (its preview
// composer set to a small geometry: image packets 0xAB11, control frames
// 0xABBA), and every data packet also into a main-sized composer that a
// retransfer planner reads; after the frames the planner hands out blocks
// with NextBlock until it is done.
//
// Input: frames as {uint16 little-endian length; that many bytes}, the last
// one cut at the input's end. Control frames are at most 1472 bytes, as the
// splitter lets through.
//
// Properties: nothing reads outside a frame (the sanitizers watch); the
// planner's requests stay inside the frame (0 <= first <= last < packets)
// and it is done after at most its retransfer limit of cycles.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/corvo/detector/CorvoBuild.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/image/CorvoRetransControler.h"
#include "framework/images/ImageComposer.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReader.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 16;
constexpr int32_t kPixelsPerPacket = 32;
constexpr int32_t kPackets = kWidth * kHeight / kPixelsPerPacket;
constexpr int32_t kLimit = 3;
constexpr size_t kMaxControlFrame = 1472;

class CFuzzCorvo final : public corvo::CDetectorQ2 {
public:
    CFuzzCorvo() : CDetectorQ2(corvo::kCorvoFirstBuild)
    {
        PreviewComposer().Init(kDriveModePlain, kWidth, kHeight, kPackets, kPixelsPerPacket, 16);
    }
    ~CFuzzCorvo() override { Teardown(); }
};

CFuzzCorvo* Detector()
{
    static CFuzzCorvo* detector = new CFuzzCorvo(); // lives for the whole run
    return detector;
}

struct ComposerHost final : corvo::IRetransHost {
    CImageComposer composer;
    bool CopyReceivedMap(std::vector<uint8_t>& flags) override { return composer.CopyReceived(nullptr, flags); }
    int32_t ComposerPacketCount() override { return composer.PacketCount(); }
    int32_t RetransferLimit() override { return kLimit; }
    bool IsDarkFirstMode() override { return false; }
    bool IsAcq2Active() override { return false; }
    bool IsSlotValid(int32_t) override { return false; }
    uint32_t SlotFrameNumber(int32_t) override { return 0; }
    CLog* RetransLog() override { return nullptr; }
};

uint16_t Word(const std::vector<uint8_t>& frame, size_t at)
{
    return frame.size() >= at + 2 ? static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8)) : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzCorvo& detector = *Detector();
    ComposerHost host;
    host.composer.Init(kDriveModePlain, kWidth, kHeight, kPackets, kPixelsPerPacket, 16);
    FuzzReader in(data, size);
    while (in.More()) {
        const size_t length = in.U16();
        const auto bytes = in.Bytes(length);
        std::vector<uint8_t> frame(bytes.begin(), bytes.end());
        if (frame.empty()) continue;
        if (Word(frame, 0) == 0xABBA && frame.size() > kMaxControlFrame) frame.resize(kMaxControlFrame);
        detector.OnPacket(frame.data(), static_cast<int32_t>(frame.size()), 0);
        if (frame.size() >= 18 && Word(frame, 0) != 0xABBA) {
            const uint8_t key[kComposerHeaderSize] = {0, 0, frame[8], frame[9], frame[0], frame[1]};
            host.composer.AddPacket(key, Word(frame, 6), Word(frame, 4),
                                    reinterpret_cast<const uint16_t*>(frame.data() + 16),
                                    static_cast<int32_t>((frame.size() - 18) / 2));
        }
    }
    corvo::CRetransControler planner(host);
    planner.Reset();
    planner.PlanBlocks();
    int32_t handedOut = 0;
    while (!planner.Done()) {
        FUZZ_CHECK(planner.RequestFirst() >= 0);
        FUZZ_CHECK(planner.RequestFirst() <= planner.RequestLast());
        FUZZ_CHECK(planner.RequestLast() < kPackets);
        FUZZ_CHECK(++handedOut <= kLimit * 20);
        planner.NextBlock();
    }
    return 0;
}
