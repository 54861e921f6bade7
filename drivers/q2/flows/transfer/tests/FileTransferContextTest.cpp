// The transfer context against a fake image channel: a download's start,
// packets and end, an upload's packets in and out of order, bad packets, the
// panel's abort, and the names that must not leave the upload tree.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "drivers/q2/flows/transfer/Q2TransferWire.h"
#include "framework/util/ByteOrder.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

namespace fs = std::filesystem;
using namespace q2xfer;

// Drives a FileTransferContext directly, with the lambdas of a FileTransferPort in place of the
// image channel. What the context sends is appended to m_sent, so tests clear that buffer before
// they read the next frame at index 0; what the panel would send is built by PanelStep and Packet
// and handed to OnStepFrame and OnFilePacket. A download runs SendRequest with a file, SendFile,
// then SendRequest with an empty request for the end step. An upload runs a start frame,
// SendResponse, the packets in order, an end frame and SendResponse again.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FileTransferContextTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_scratch.Path();
        fs::create_directories(m_root / "work");
        FileTransferPort port;
        port.send = [this](const uint8_t* data, uint16_t length) -> int32_t {
            // A refused send returns before the insert below, so m_sent holds just what the
            // channel accepted.
            if (m_refuse) return -1;
            // The exchange empties the hook before calling it, so it fires once, and it runs
            // before the insert, so the packet in flight still counts in m_sent.
            if (length == kFilePacketSize && m_onPacket) std::exchange(m_onPacket, nullptr)();
            m_sent.insert(m_sent.end(), data, data + length);
            return length;
        };
        port.channelState = [this] { return m_channel; };
        // The trees are built from the current m_serial at each call, so a test can change the
        // serial between two transfers.
        port.trees = [this] { return BuildTransferTrees((m_root / "work").string() + "/", m_serial); };
        m_context = std::make_unique<FileTransferContext>(std::move(port));
    }
    // The port's lambdas capture the fixture, so the context is destroyed while the members they
    // use still exist.
    void TearDown() override { m_context.reset(); }

    // Starts from the host's own start request for its layout, then overwrites step, kind and
    // result, so one helper makes the panel's start, end and abort frames.
    std::array<uint8_t, kStepFrameSize> PanelStep(uint16_t step, uint16_t kind, uint16_t type, uint32_t size,
                                                  const std::string& name)
    {
        std::array<uint8_t, kStepFrameSize> frame{};
        BuildStartRequest(frame, type, size, name, 1000);
        WriteLe16(&frame[kStepOffStep], step);
        WriteLe16(&frame[kStepOffKind], kind);
        WriteLe16(&frame[kStepOffResult], 0);
        return frame;
    }
    std::vector<uint8_t> Packet(uint32_t number, const std::vector<uint8_t>& file)
    {
        // Bytes 2 and 3 and the trailer stay zero, unlike in the packets the context sends; the
        // upload tests show that it takes such packets.
        std::vector<uint8_t> packet(kFilePacketSize, 0);
        WriteLe16(&packet[0], kQ2WordFilePacket);
        WriteLe32(&packet[4], kFilePacketSize);
        WriteLe32(&packet[8], number);
        const size_t begin = size_t{number} * kPacketDataSize;
        // The last packet carries the remainder: for a file of 40000 bytes, packet 1 begins at
        // 32768 and counts 7232.
        const size_t count = begin < file.size() ? std::min<size_t>(kPacketDataSize, file.size() - begin) : 0;
        WriteLe32(&packet[12], static_cast<uint32_t>(count));
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(begin), count, packet.begin() + kPacketOffData);
        return packet;
    }
    fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = m_root / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a test opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    /// The test's folder under TMPDIR, removed with what the test wrote.
    TempFolder m_scratch;
    fs::path m_root;
    std::vector<uint8_t> m_sent;
    bool m_refuse = false;
    // SendFile goes on while this is 4; DownloadFailures sets 2 to make it stop.
    int32_t m_channel = 4;
    std::string m_serial = "SN1";
    std::function<void()> m_onPacket;
    std::unique_ptr<FileTransferContext> m_context;
};

// The count is the size divided by 32768, rounded up: 100000 bytes take 4 packets, the last with
// 1696 bytes of data.
struct DownloadCase {
    size_t size;
    uint32_t packets;
};
class FileTransferDownload : public FileTransferContextTest, public testing::WithParamInterface<DownloadCase> {};

TEST_P(FileTransferDownload, PacketsAndZeroTail)
{
    const std::vector<uint8_t> file = Pattern(GetParam().size);
    const fs::path path = Write("f.bin", file);
    ASSERT_EQ(m_context->SendRequest({"f.bin", path.string(), 2}, 1000), 0);
    ASSERT_EQ(m_sent.size(), kStepFrameSize);
    EXPECT_EQ(ReadLe32(&m_sent[kStepOffPackets]), GetParam().packets);
    EXPECT_EQ(m_context->GetInfo().sendLimitMs, TransferTimeLimit(static_cast<uint32_t>(file.size()), 1000));
    // Drops the start request, so that packet n begins at n * kFilePacketSize in the buffer.
    m_sent.clear();
    ASSERT_EQ(m_context->SendFile(), 0);
    ASSERT_EQ(m_sent.size(), size_t{GetParam().packets} * kFilePacketSize);
    std::vector<uint8_t> joined;
    for (uint32_t n = 0; n < GetParam().packets; ++n) {
        const uint8_t* p = m_sent.data() + size_t{n} * kFilePacketSize;
        ASSERT_EQ(ReadLe16(p), kQ2WordFilePacket);
        ASSERT_EQ(ReadLe16(p + 2), 2);
        ASSERT_EQ(ReadLe32(p + 4), kFilePacketSize);
        // Pattern repeats after 256 bytes, so full packets carry equal data; this number, not the
        // joined bytes, proves their order.
        ASSERT_EQ(ReadLe32(p + 8), n);
        const uint32_t count = ReadLe32(p + 12);
        joined.insert(joined.end(), p + 16, p + 16 + count);
        // The unused data area must be zero up to the trailer; with 1696 bytes of data that is
        // from byte 1712 on.
        for (size_t i = 16 + count; i < kPacketOffTrailer; ++i) ASSERT_EQ(p[i], 0) << "packet " << n << " byte " << i;
        ASSERT_EQ(ReadLe16(p + kPacketOffTrailer), 0xFFFF);
    }
    EXPECT_EQ(joined, file);
    m_sent.clear();
    // Once the file is sent, an empty request means the end step; it goes out a single time, and
    // the repeat below is a wrong step.
    ASSERT_EQ(m_context->SendRequest({}, 1000), 0);
    ASSERT_EQ(m_sent.size(), kStepFrameSize);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffStep]), kStepEnd);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffKind]), kKindRequest);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffResult]), 1);
    EXPECT_EQ(m_context->SendRequest({}, 1000), FileTransferContext::kWrongStep);
}
// An empty file, exactly one full packet, one byte more, and a partial last packet; for size 0
// SendFile succeeds without sending.
INSTANTIATE_TEST_SUITE_P(Sizes, FileTransferDownload,
                         testing::Values(DownloadCase{0, 0}, DownloadCase{32768, 1}, DownloadCase{32769, 2},
                                         DownloadCase{100000, 4}));

TEST_F(FileTransferContextTest, DownloadFailures)
{
    EXPECT_EQ(m_context->SendRequest({"x", (m_root / "missing").string(), 2}, 1000), FileTransferContext::kFileNotOpen);
    EXPECT_EQ(m_context->GetInfo().step, 0);
    EXPECT_EQ(m_context->SendFile(), FileTransferContext::kWrongStep);
    const fs::path path = Write("f.bin", Pattern(70000));
    m_refuse = true;
    EXPECT_EQ(m_context->SendRequest({"f.bin", path.string(), 2}, 1000), FileTransferContext::kSendFailed);
    // A start that could not be sent puts the step back to 0, which is why the same request
    // succeeds below.
    EXPECT_EQ(m_context->GetInfo().step, 0);
    m_refuse = false;
    ASSERT_EQ(m_context->SendRequest({"f.bin", path.string(), 2}, 1000), 0);
    m_channel = 2; // the image channel drops after the first packet
    EXPECT_EQ(m_context->SendFile(), FileTransferContext::kSendFailed);
    // The state was 2 before SendFile began, yet one of the three packets went out: the channel is
    // looked at after a packet, not ahead of the first.
    EXPECT_EQ(m_sent.size(), kStepFrameSize + kFilePacketSize);
}

// The 40000 bytes make two packets, and each bad packet is offered while packet 1 is the one
// expected. Type 5 has a fixed file name, so the name in the start frame has no effect.
TEST_F(FileTransferContextTest, UploadOutOfOrderAndEnd)
{
    const std::vector<uint8_t> file = Pattern(40000);
    ASSERT_EQ(m_context->OnStepFrame(PanelStep(kStepStart, kKindRequest, 5, 40000, "ignored"), 1000), 0);
    const fs::path local = m_root / "work/upload/SN1/corrections/correction.lag";
    // The local file is created by the start frame, before the response and any data.
    EXPECT_TRUE(fs::exists(local));
    EXPECT_EQ(m_context->OnFilePacket(Packet(0, file)), FileTransferContext::kWrongStep); // not answered yet
    ASSERT_EQ(m_context->SendResponse(), 0);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffKind]), kKindResponse);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffResult]), 0);
    EXPECT_EQ(m_context->OnFilePacket(Packet(0, file)), 0);
    EXPECT_EQ(m_context->OnFilePacket(Packet(0, file)), FileTransferContext::kOutOfOrder);
    EXPECT_EQ(m_context->OnFilePacket(Packet(2, file)), FileTransferContext::kOutOfOrder);
    std::vector<uint8_t> oversized = Packet(1, file);
    WriteLe32(&oversized[12], kPacketDataSize + 1);
    EXPECT_EQ(m_context->OnFilePacket(oversized), FileTransferContext::kMalformed);
    std::vector<uint8_t> badLength = Packet(1, file);
    WriteLe32(&badLength[4], 100);
    EXPECT_EQ(m_context->OnFilePacket(badLength), FileTransferContext::kMalformed);
    // Both header fields are right here and just the span is short; the temporary packet lives
    // until the call has returned.
    EXPECT_EQ(m_context->OnFilePacket(std::span<const uint8_t>(Packet(1, file).data(), 20000)), FileTransferContext::kMalformed);
    // Accepted after five refusals, which shows that a refused packet neither advances the
    // expected number nor ends the transfer.
    EXPECT_EQ(m_context->OnFilePacket(Packet(1, file)), 0);
    EXPECT_EQ(m_context->OnFilePacket(Packet(2, file)), FileTransferContext::kOutOfOrder); // past the count
    ASSERT_EQ(m_context->OnStepFrame(PanelStep(kStepEnd, kKindRequest, 5, 40000, ""), 1000), 0);
    EXPECT_EQ(ReadAll(local), file);
    // The file reaches the client's path through the task's finish: the
    // end step writes nothing outside the upload tree.
    for (const fs::directory_entry& entry : fs::directory_iterator(m_root))
        EXPECT_EQ(entry.path().filename(), "work");
    // The path is handed out once; a second call returns an empty string.
    EXPECT_EQ(m_context->TakeReceivedFile(), local.string());
    EXPECT_EQ(m_context->TakeReceivedFile(), "");
    m_sent.clear();
    ASSERT_EQ(m_context->SendResponse(), 0);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffStep]), kStepEnd);
    // Answering the end step returns the context to idle and leaves the received file in place.
    EXPECT_EQ(m_context->GetInfo().step, 0);
    EXPECT_TRUE(fs::exists(local));
}

TEST_F(FileTransferContextTest, AbortDeletesThePartialFile)
{
    const std::vector<uint8_t> file = Pattern(70000);
    ASSERT_EQ(m_context->OnStepFrame(PanelStep(kStepStart, kKindRequest, 160, 70000, ""), 1000), 0);
    ASSERT_EQ(m_context->SendResponse(), 0);
    ASSERT_EQ(m_context->OnFilePacket(Packet(0, file)), 0);
    const fs::path local = m_root / "work/upload/SN1/logs/ARMLog.INFO.tar.bz2";
    ASSERT_TRUE(fs::exists(local));
    m_sent.clear();
    EXPECT_EQ(m_context->OnStepFrame(PanelStep(kStepAbort, kKindRequest, 160, 70000, ""), 1000), 0);
    // No SendResponse was called: unlike a start or an end, an abort is answered from within
    // OnStepFrame.
    ASSERT_EQ(m_sent.size(), kStepFrameSize);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffStep]), kStepAbort);
    EXPECT_EQ(ReadLe16(&m_sent[kStepOffKind]), kKindResponse);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(m_context->GetInfo().step, 0);
}

TEST_F(FileTransferContextTest, RefusedNamesWriteNothingOutside)
{
    // Type 257 takes its file name from the frame, so these names would reach the path; from
    // upload/SN1, "../x" would land at upload/x.
    for (const char* name : {"../x", "a/b", ""}) {
        EXPECT_EQ(m_context->OnStepFrame(PanelStep(kStepStart, kKindRequest, 257, 10, name), 1000),
                  FileTransferContext::kFileNotOpen)
            << name;
        EXPECT_EQ(m_context->GetInfo().step, 0);
    }
    EXPECT_FALSE(fs::exists(m_root / "work/upload/x"));
    EXPECT_FALSE(fs::exists(m_root / "work/upload/SN1/a"));
    EXPECT_FALSE(fs::exists(m_root / "x"));
    // The serial is a folder of the path too: ".." would turn upload/../corrections into
    // work/corrections, although type 2 has a fixed name.
    m_serial = "..";
    EXPECT_EQ(m_context->OnStepFrame(PanelStep(kStepStart, kKindRequest, 2, 10, ""), 1000), FileTransferContext::kFileNotOpen);
    EXPECT_FALSE(fs::exists(m_root / "work/corrections"));
    m_serial = "SN1";
    // A plain name passes afterwards, so the refusals left nothing behind that blocks a new start.
    EXPECT_EQ(m_context->OnStepFrame(PanelStep(kStepStart, kKindRequest, 257, 10, "img.raw"), 1000), 0);
    EXPECT_TRUE(fs::exists(m_root / "work/upload/SN1/img.raw"));
}

TEST_F(FileTransferContextTest, ResetDuringSendStopsIt)
{
    const fs::path path = Write("f.bin", Pattern(100000));
    ASSERT_EQ(m_context->SendRequest({"f.bin", path.string(), 2}, 1000), 0);
    // The receive thread's reset (the image channel dropped) lands while the
    // first packet goes out: the send stops after it, its file still open
    // to it (the sanitizer build sees a use of a closed stream).
    m_onPacket = [this] { m_context->Reset(); };
    EXPECT_EQ(m_context->SendFile(), FileTransferContext::kSendFailed);
    // One of four packets: the hook ran while it was being sent, and the fake channel recorded it
    // afterwards.
    EXPECT_EQ(m_sent.size(), kStepFrameSize + kFilePacketSize);
    EXPECT_EQ(m_context->GetInfo().step, 0);
}

} // namespace

} // namespace q2
