// libFuzzer target: the receive path of FennlinkCXP against a hostile
// device and library. The input is a list of steps: responses of any
// length (also above 1472) and content, sizes the library reports back for
// block reads and writes, sends, resets, and a detector side that cuts
// packets by their own length bytes, reports a length of its choosing, or
// cuts them as the Q1 detector does (SplitQ1Frame, with a data size per
// image packet from the input).
// The plug-in runs on a small ring with its workers stopped, so every
// receive poll and delivery pass happens on this thread.
//
// What must hold: the detector side is only ever offered bytes inside the
// ring and its mirror, and only packets of 1 to 1472 bytes; a Q1 detector
// side is handed each frame whole, as its splitter measured it; nothing
// reads or writes out of bounds (the sanitizers) and nothing hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "connections/cxp/FennlinkCXPImpl.h"
#include "drivers/q1/proto/Q1FrameSplitter.h"
#include "platform/clock/TickClock.h"
#include "sim/kyfg/KyfgSimControl.h"

namespace {

using Ring = CRecvBuffer<1472, 4>;

class FuzzCxp : public FennlinkCXPT<Ring> {
public:
    void StopWorkers()
    {
        m_deliverJob.Stop();
        m_deliverJob.Join();
        m_recvJob.Stop();
        m_recvJob.Join();
    }
};

/// Fails the run when a pointer handed to the sink leaves the ring.
void Require(bool condition)
{
    if (!condition) std::abort();
}

class FuzzSink final : public IFpdConnDataSink {
public:
    enum class Mode { ByLength, Fixed, Refuse, Q1Frames };

    explicit FuzzSink(const Ring& ring) : m_ring(ring) {}

    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override
    {
        RequireInRing(data, length);
        // Looks at every byte it is offered, as a scanning driver may.
        for (int32_t i = 0; i < length; ++i) m_sum += data[i];
        *complete = false;
        switch (mode) {
        case Mode::Refuse: return false;
        case Mode::Q1Frames: return q1::SplitQ1Frame(data, length, complete, packetLength, fixedLength);
        case Mode::Fixed:
            *complete = true;
            *packetLength = fixedLength;
            return true;
        case Mode::ByLength:
            if (length < 2) return true;
            const int32_t size = (data[0] << 8) | data[1];
            if (size == 0) return false;
            if (size <= length) {
                *complete = true;
                *packetLength = size;
            }
            return true;
        }
        return true;
    }
    void OnPacket(const uint8_t* data, int32_t length, int32_t) override
    {
        Require(length >= 1 && length <= 1472);
        RequireInRing(data, length);
        if (mode == Mode::Q1Frames) {
            // The splitter, asked again about exactly this frame, finds it whole.
            bool complete = false;
            int32_t frameLength = 0;
            Require(q1::SplitQ1Frame(data, length, &complete, &frameLength, fixedLength));
            Require(complete && frameLength == length);
        }
        for (int32_t i = 0; i < length; ++i) m_sum += data[i];
    }
    void OnImage(const uint16_t*, int32_t, int32_t) override {}
    void OnCommandChannelState(bool, int32_t) override {}
    void OnConnectionState(int32_t, int32_t) override {}

    Mode mode = Mode::ByLength;
    int32_t fixedLength = 0;

private:
    void RequireInRing(const uint8_t* data, int32_t length)
    {
        const uint8_t* begin = m_ring.Data();
        const uint8_t* end = begin + m_ring.Capacity() + Ring::kMirrorLength;
        Require(length >= 0 && data >= begin && data + length <= end);
    }

    const Ring& m_ring;
    uint32_t m_sum = 0;
};

struct Harness {
    IKyfgSimControl* control = nullptr;
    std::unique_ptr<FuzzCxp> cxp;
    std::unique_ptr<FuzzSink> sink;

    Harness()
    {
        // The tick stands still: no idle pause, no stale packet.
        platform::FakeClock::Enable(0);
        control = KyfgSimControl();
        control->Reset();
        cxp = std::make_unique<FuzzCxp>();
        sink = std::make_unique<FuzzSink>(cxp->RecvBuffer());
        Require(cxp->Connect(nullptr, sink.get()) == 0);
        cxp->StopWorkers();
    }

    /// Back to an empty device and ring between two inputs.
    void Settle()
    {
        control->SetReportedSizes(IKyfgSimControl::kSizeAsAsked, IKyfgSimControl::kSizeAsAsked);
        while (control->PendingResponses() > 0) cxp->RecvProc();
        cxp->ResetRecvBuffer();
        sink->mode = FuzzSink::Mode::ByLength;
        cxp->DeliverProc();
        control->ClearCalls();
    }
};

Harness& TheHarness()
{
    static Harness harness;
    return harness;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return Empty() ? 0 : m_data[m_pos++]; }
    uint16_t U16() { return static_cast<uint16_t>((Byte() << 8) | Byte()); }
    uint32_t U32() { return (uint32_t{U16()} << 16) | U16(); }
    std::vector<uint8_t> Bytes(size_t n)
    {
        std::vector<uint8_t> out(n, 0);
        for (size_t i = 0; i < n && !Empty(); ++i) out[i] = Byte();
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

int64_t ReportedSize(uint32_t raw) { return raw == 0xFFFFFFFFu ? IKyfgSimControl::kSizeAsAsked : int64_t{raw}; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = TheHarness();
    Input in(data, size);
    for (int step = 0; step < 256 && !in.Empty(); ++step) {
        switch (in.Byte() % 8) {
        case 0: { // a response of any length (up to 3000 bytes) from the input
            const uint16_t length = static_cast<uint16_t>(in.U16() % 3001);
            h.control->QueueResponse(in.Bytes(length), 0x10000 + in.Byte());
            break;
        }
        case 1: h.control->SetReportedSizes(ReportedSize(in.U32()), ReportedSize(in.U32())); break;
        case 2: h.cxp->RecvProc(); break;
        case 3: h.cxp->DeliverProc(); break;
        case 4: h.cxp->ResetRecvBuffer(); break;
        case 5: {
            const uint8_t mode = in.Byte() % 4;
            h.sink->mode = static_cast<FuzzSink::Mode>(mode);
            h.sink->fixedLength = static_cast<int16_t>(in.U16());
            break;
        }
        case 6: {
            const uint16_t length = static_cast<uint16_t>(in.U16() % 1600);
            const std::vector<uint8_t> frame = in.Bytes(length);
            const int32_t taken = h.cxp->Send(frame.data(), length, 0);
            Require(taken >= 0 && taken <= length);
            break;
        }
        default: // a whole step: poll, then deliver
            h.cxp->RecvProc();
            h.cxp->DeliverProc();
            break;
        }
    }
    h.Settle();
    return 0;
}
