// libFuzzer target: the frame path of FennlinkCXP, the grabber's stream
// frames handed to the detector side, against frames of any size and
// content mixed with acquisition starts and stops, stream rebuilds for new
// geometries, device events (a link break among them) and closes and
// reconnects. The frame-grabber stand-in delivers each frame on its own
// callback thread; the target waits for it before the next step.
//
// Input: a list of steps, each a step byte and its arguments.
//
// What must hold: every frame the detector side is handed is the frame the
// grabber filled, whole (pointer, pixel count and bytes), at 2 bytes per
// pixel; no frame reaches it while the plug-in is closed; nothing reads
// outside a frame (the sanitizers) and nothing hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "connections/cxp/FennlinkCXPImpl.h"
#include "sim/kyfg/KyfgSimControl.h"

namespace {

using Ring = CRecvBuffer<1472, 4>;

void Require(bool condition)
{
    if (!condition) std::abort();
}

class StreamCxp : public FennlinkCXPT<Ring> {
public:
    void StopWorkers()
    {
        m_deliverJob.Stop();
        m_deliverJob.Join();
        m_recvJob.Stop();
        m_recvJob.Join();
    }
};

class FrameSink final : public IFpdConnDataSink {
public:
    bool CheckPacket(const uint8_t*, int32_t, bool* complete, int32_t*) override
    {
        *complete = false;
        return false;
    }
    void OnPacket(const uint8_t*, int32_t, int32_t) override {}
    void OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) override
    {
        Require(open && expected != nullptr);
        Require(pixels != nullptr && bytesPerPixel == 2);
        Require(static_cast<size_t>(pixelCount) == expected->size());
        Require(std::memcmp(pixels, expected->data(), expected->size() * sizeof(uint16_t)) == 0);
        ++images;
    }
    void OnCommandChannelState(bool, int32_t) override {}
    void OnConnectionState(int32_t, int32_t) override {}

    bool open = false;                             ///< the plug-in is connected
    const std::vector<uint16_t>* expected = nullptr; ///< the frame being delivered
    size_t images = 0;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return Empty() ? 0 : m_data[m_pos++]; }
    uint16_t U16() { return static_cast<uint16_t>((Byte() << 8) | Byte()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

struct StreamHarness {
    IKyfgSimControl* control = nullptr;
    std::unique_ptr<StreamCxp> cxp;
    FrameSink sink;

    StreamHarness()
    {
        control = KyfgSimControl();
        control->Reset();
        cxp = std::make_unique<StreamCxp>();
        Connect();
    }

    void Connect()
    {
        Require(cxp->Connect(nullptr, &sink) == 0);
        cxp->StopWorkers();
        sink.open = true;
    }

    void Close()
    {
        cxp->Close();
        sink.open = false;
    }

    void Deliver(const std::vector<uint16_t>& frame)
    {
        sink.expected = &frame;
        const size_t before = sink.images;
        control->PushFrames({frame});
        Require(control->WaitIdle(20000));
        sink.expected = nullptr;
        // An open plug-in hands on every frame of a size it can describe.
        if (sink.open && !frame.empty()) Require(sink.images == before + 1);
        if (!sink.open) Require(sink.images == before);
    }
};

StreamHarness& TheStreamHarness()
{
    static StreamHarness harness;
    return harness;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StreamHarness& h = TheStreamHarness();
    if (!h.sink.open) h.Connect();
    Input in(data, size);
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        switch (in.Byte() % 6) {
        case 0: { // a frame of up to 4096 pixels from the input
            std::vector<uint16_t> frame(in.U16() % 4097);
            for (uint16_t& pixel : frame) pixel = in.U16();
            h.Deliver(frame);
            break;
        }
        case 1: h.cxp->StartAcquire(in.Byte() & 1); break;
        case 2: h.cxp->AbortAcquire(); break;
        case 3: {
            const int32_t width = 1 + in.Byte();
            const int32_t height = 1 + in.Byte();
            h.cxp->SetImageParam(width, height, 0, in.Byte() % 8);
            break;
        }
        case 4:
            h.control->RaiseDeviceEvent(in.Byte() % 4);
            Require(h.control->WaitIdle(20000));
            break;
        default:
            if (h.sink.open) h.Close();
            else h.Connect();
            break;
        }
    }
    return 0;
}
