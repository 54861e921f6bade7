// The in-band frames and the transfer trees: byte fixtures of the host's
// start request, packet counts and send limits, and the names the trees
// accept.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "drivers/q2/flows/transfer/Q2TransferWire.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

// Pins the wire format and the path rules with literal values, without a context or a channel. The
// frame tests compare what BuildStartRequest writes with fixed offsets and read it back through
// ParseStep; the packet test changes one header field or the length at a time, so each refusal by
// ParsePacket has a single cause. The tree tests build paths from a root and a serial, where a
// refused part gives an empty path instead of an error code.
TEST(Q2TransferWire, StartRequestBytes)
{
    std::array<uint8_t, q2xfer::kStepFrameSize> frame{};
    // A filler other than zero exposes bytes the builder leaves unwritten, so the zero checks
    // below prove that it clears them.
    frame.fill(0xEE);
    q2xfer::BuildStartRequest(frame, 2, 32769, "correction.gn", 1000);
    // Numbers are little-endian: bytes 14 to 17 hold 0x8001, the size 32769; 18 to 21 its 2
    // packets; 22 to 25 hold 0x8000, the 32768 data bytes of a packet.
    const std::array<uint8_t, 26> head = {0x67, 0xAB, 0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x01, 0x00, 0x66, 0xAB, 0x02,
                                          0x00, 0x01, 0x80, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00};
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(frame[i], head[i]) << "byte " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[26])), "correction.gn");
    EXPECT_EQ(frame[26 + 13], 0);
    EXPECT_EQ(frame[281], 0);
    // 0x03E8 is the 1000 passed as the last argument, low byte first.
    EXPECT_EQ(frame[282], 0xE8);
    EXPECT_EQ(frame[283], 0x03);
    for (size_t i = 286; i < 510; ++i) ASSERT_EQ(frame[i], 0) << "byte " << i;
    EXPECT_EQ(frame[510], 0xFF);
    EXPECT_EQ(frame[511], 0xFF);
}

// The name field is bytes 26 to 281. A name of 300 characters is cut to 256 and fills it without a
// terminating zero, so ParseStep has to stop at the field's end and the number at 282 stays
// intact.
TEST(Q2TransferWire, LongNameKeepsItsField)
{
    std::array<uint8_t, q2xfer::kStepFrameSize> frame{};
    q2xfer::BuildStartRequest(frame, 2, 1, std::string(300, 'n'), 1000);
    EXPECT_EQ(frame[281], 'n');
    EXPECT_EQ(frame[282], 0xE8);
    const q2xfer::StepFields fields = q2xfer::ParseStep(frame);
    EXPECT_EQ(fields.name.size(), 256u);
}

struct CountCase {
    uint32_t size;
    uint32_t packets;
};
class Q2PacketCount : public testing::TestWithParam<CountCase> {};
TEST_P(Q2PacketCount, Packets) { EXPECT_EQ(q2xfer::PacketCount(GetParam().size), GetParam().packets); }
// 3000000 / 32768 is about 91.6, so 92 packets; 32768 and 32769 sit on both sides of a packet
// boundary.
INSTANTIATE_TEST_SUITE_P(Sizes, Q2PacketCount,
                         testing::Values(CountCase{0, 0}, CountCase{1, 1}, CountCase{32768, 1}, CountCase{32769, 2},
                                         CountCase{3000000, 92}));

// The limit is the whole MiB of the size times the second argument, plus that argument once more,
// plus 8000: 3000000 bytes hold 2 whole MiB, so 2000 + 1000 + 8000 = 11000.
TEST(Q2TransferWire, TimeLimit)
{
    EXPECT_EQ(q2xfer::TransferTimeLimit(3000000, 1000), 11000);
    EXPECT_EQ(q2xfer::TransferTimeLimit(1048576, 1000), 10000);
    EXPECT_EQ(q2xfer::TransferTimeLimit(0, 1000), 9000);
    // The largest inputs give 268439360, which still fits a signed 32-bit integer.
    EXPECT_EQ(q2xfer::TransferTimeLimit(0xFFFFFFFFu, 65535), 4095 * 65535 + 65535 + 8000);
}

TEST(Q2TransferWire, PacketChecks)
{
    std::array<uint8_t, q2xfer::kFilePacketSize> packet{};
    q2xfer::InitPacket(packet);
    WriteLe32(&packet[12], 32768);
    EXPECT_TRUE(q2xfer::ParsePacket(packet).valid);
    WriteLe32(&packet[12], 32769);
    EXPECT_FALSE(q2xfer::ParsePacket(packet).valid);
    // The count is valid again, so that the length field, one below 32786, is the sole reason for
    // the refusal.
    WriteLe32(&packet[12], 1);
    WriteLe32(&packet[4], 32785);
    EXPECT_FALSE(q2xfer::ParsePacket(packet).valid);
    WriteLe32(&packet[4], 32786);
    EXPECT_FALSE(q2xfer::ParsePacket(std::span<const uint8_t>(packet.data(), 32785)).valid);
    // Ten bytes do not even reach the count at offset 12, so the length must be checked before the
    // fields are read.
    EXPECT_FALSE(q2xfer::ParsePacket(std::span<const uint8_t>(packet.data(), 10)).valid);
}

struct NameCase {
    const char* name;
    bool plain;
};
class Q2PlainName : public testing::TestWithParam<NameCase> {};
TEST_P(Q2PlainName, Check) { EXPECT_EQ(IsPlainFileName(GetParam().name), GetParam().plain) << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(Names, Q2PlainName,
                         testing::Values(NameCase{"a.bin", true}, NameCase{"SN-1", true}, NameCase{"", false},
                                         NameCase{".", false}, NameCase{"..", false}, NameCase{"../x", false},
                                         NameCase{"a/b", false}, NameCase{"a\\b", false}, NameCase{"/etc", false}));

TEST(Q2TransferTrees, PathsUnderTheTrees)
{
    // A trailing backslash on the root is taken as a separator and becomes a slash.
    const Q2TransferTrees trees = BuildTransferTrees("/w\\", "SN1");
    ASSERT_TRUE(trees.ok);
    EXPECT_EQ(trees.update, "/w/update");
    EXPECT_EQ(trees.upload, "/w/upload");
    EXPECT_EQ(UpdateCorrectionsDir(trees), "/w/update/SN1/corrections");
    EXPECT_EQ(UploadFilePath(trees, 2, ""), "/w/upload/SN1/corrections/correction.gn");
    EXPECT_EQ(UploadFilePath(trees, 4, ""), "/w/upload/SN1/corrections/correction.dft");
    EXPECT_EQ(UploadFilePath(trees, 5, ""), "/w/upload/SN1/corrections/correction.lag");
    EXPECT_EQ(UploadFilePath(trees, 160, ""), "/w/upload/SN1/logs/ARMLog.INFO.tar.bz2");
    EXPECT_EQ(UploadFilePath(trees, 257, "img7.raw"), "/w/upload/SN1/img7.raw");
    // Type 162 gets a name made from its number, and the "x" passed in is not used; type 257 above
    // does use the given name.
    EXPECT_EQ(UploadFilePath(trees, 162, "x"), "/w/upload/SN1/files/file162.bin");
    for (const char* refused : {"../x", "a/b", "", ".."}) EXPECT_EQ(UploadFilePath(trees, 257, refused), "") << refused;
}

TEST(Q2TransferTrees, SerialRules)
{
    // An empty serial is accepted and simply leaves out its folder level, while one with a path in
    // it makes the trees not ok.
    EXPECT_EQ(UploadFilePath(BuildTransferTrees("/w/", ""), 2, ""), "/w/upload/corrections/correction.gn");
    const Q2TransferTrees refused = BuildTransferTrees("/w/", "../up");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(UploadFilePath(refused, 2, ""), "");
    const Q2TransferTrees relative = BuildTransferTrees("./rel/", "S");
    ASSERT_FALSE(relative.update.empty());
    EXPECT_EQ(relative.update.front(), '/');
    EXPECT_EQ(relative.update.find("/./"), std::string::npos);
    // The absolute prefix depends on the current directory, so just the last 11 characters, the
    // length of "/rel/update", are compared.
    EXPECT_EQ(relative.update.substr(relative.update.size() - 11), "/rel/update");
}

} // namespace

} // namespace q2
