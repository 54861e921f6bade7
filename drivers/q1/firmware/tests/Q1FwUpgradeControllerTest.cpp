// CFwUpgradeController on a fake host: the block a type selects (the low
// byte only), what Start refuses before anything goes out, the packets it
// plans and sends, and the progress the acknowledgements make.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "drivers/q1/firmware/Q1FwUpgradeController.h"
#include "drivers/q1/firmware/tests/FakeFirmwareHost.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "testing/FirmwarePackWriter.h"
#include "testing/TempFolder.h"

namespace q1 {

namespace {

using fpdtest::FirmwarePackImage;

// Drives the controller with pack files written to a temporary folder and reads back what the fake
// host recorded, so the checks cover frame payloads as well as return codes. Block selection is
// tested by itself on a pack held in memory. The upgrade tests share a fixture that googletest
// builds anew for each test, so no plan or progress carries over. An upgrade runs as Start, then
// SendPacket and OnProgress in turn for each packet.
struct SelectCase {
    int32_t type;
    std::optional<uint32_t> slot;
};

class SelectFirmwareBlockTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectFirmwareBlockTest, TheTypesLowByteNamesTheSlot)
{
    CFirmwarePackFile pack;
    EXPECT_EQ(SelectFirmwareBlock(pack, GetParam().type), GetParam().slot);
    // Slots 0 to 5 still exist in a pack of 15 blocks, yet none is selected: the block count
    // itself matters, not just whether the slot's index fits.
    pack.GetBlocks().resize(15);
    EXPECT_EQ(SelectFirmwareBlock(pack, GetParam().type), std::nullopt) << "a pack of 15 blocks";
}

// The higher bytes are ignored: 0x110 gives 0x10 = 16 and so slot 4, 0x7F01 gives 1 and slot 0,
// while 0x100 gives 0 and -1 gives 0xFF, which select no slot.
INSTANTIATE_TEST_SUITE_P(Types, SelectFirmwareBlockTest,
                         ::testing::Values(SelectCase{1, 0}, SelectCase{2, 1}, SelectCase{3, 2}, SelectCase{4, 3},
                                           SelectCase{16, 4}, SelectCase{240, 5}, SelectCase{0x110, 4},
                                           SelectCase{0x7F01, 0}, SelectCase{0, std::nullopt},
                                           SelectCase{5, std::nullopt}, SelectCase{241, std::nullopt},
                                           SelectCase{0x100, std::nullopt}, SelectCase{-1, std::nullopt}));

class FwUpgradeControllerTest : public ::testing::Test {
protected:
    std::string WritePack(uint32_t slot, const std::vector<uint8_t>& image,
                          std::optional<uint32_t> announced = std::nullopt)
    {
        const std::string path = m_folder.Path() + "/pack";
        EXPECT_EQ(fpdtest::WriteFirmwarePack(path, {FirmwarePackImage{slot, image, announced}}), 0);
        return path;
    }

    TempFolder m_folder;
    FakeFirmwareHost m_host;
    CFwUpgradeController m_controller{m_host};
};

TEST_F(FwUpgradeControllerTest, StartAnnouncesTheImageAndPlansPacketsOf256Bytes)
{
    const std::string path = WritePack(4, fpdtest::FirmwareImageBytes(513, 3));
    ASSERT_EQ(m_controller.Start(0x110, path), 0);
    using P = CFwUpgradeController::Packet;
    EXPECT_EQ(m_controller.Packets(), (std::vector<P>{{0, 256}, {256, 256}, {512, 1}}));
    ASSERT_EQ(m_host.commands, std::vector<uint8_t>{kQ1CmdEnterUpgrade});
    // The type's low byte, 0x10 of 0x110, then the image length in four bytes, highest first:
    // 0x00000201 is 513.
    EXPECT_EQ(m_host.payloads[0], (std::vector<uint8_t>{0x10, 0x00, 0x00, 0x02, 0x01}));
    EXPECT_EQ(m_host.progress, 0);
    EXPECT_EQ(m_controller.NextPacketIndex(), 0);
}

struct RefusalCase {
    const char* name;
    int32_t type;
    uint32_t imageLength;
    std::optional<uint32_t> announced;
    bool missing;
    int32_t result;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FwUpgradeRefusalTest : public FwUpgradeControllerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FwUpgradeRefusalTest, StartSendsNothing)
{
    const RefusalCase& c = GetParam();
    // The pack fills slot 0 alone, so type 2, which selects slot 1, meets an empty slot.
    const std::string path = c.missing ? m_folder.Path() + "/none"
                                       : WritePack(0, fpdtest::FirmwareImageBytes(c.imageLength, 1), c.announced);
    EXPECT_EQ(m_controller.Start(c.type, path), c.result);
    EXPECT_TRUE(m_host.commands.empty());
    EXPECT_FALSE(m_controller.PacketsRemain());
    EXPECT_EQ(m_controller.SendPacket(), 0);
    EXPECT_TRUE(m_host.commands.empty());
}

// An unusable type or block gives 16, a file that is not there 12. The announced 11 is one more
// than the 10 bytes stored; 0xFFFFFFFF is the length that could wrap a 32-bit sum of offset and
// length.
INSTANTIATE_TEST_SUITE_P(Cases, FwUpgradeRefusalTest,
                         ::testing::Values(RefusalCase{"TypeWithoutABlock", 5, 10, {}, false, 16},
                                           RefusalCase{"EmptyImage", 1, 0, {}, false, 16},
                                           RefusalCase{"LengthPastTheBlock", 1, 10, 11, false, 16},
                                           RefusalCase{"LargestLength", 1, 10, 0xFFFFFFFF, false, 16},
                                           RefusalCase{"EmptySlot", 2, 10, {}, false, 16},
                                           RefusalCase{"MissingPack", 1, 10, {}, true, 12}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(FwUpgradeControllerTest, PacketsGoOneByOneAsTheyAreAcknowledged)
{
    const std::vector<uint8_t> image = fpdtest::FirmwareImageBytes(513, 9);
    ASSERT_EQ(m_controller.Start(1, WritePack(0, image)), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_controller.PacketsRemain());
        ASSERT_EQ(m_controller.SendPacket(), 0);
        const std::vector<uint8_t>& payload = m_host.payloads.back();
        ASSERT_EQ(m_host.commands.back(), kQ1CmdDownLoadFirmwareData);
        EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 3), (std::vector<uint8_t>{0, 0, uint8_t(i)}));
        // For i = 2 the end is min(768, 513) = 513, so the last packet carries the single byte at
        // offset 512.
        const size_t end = std::min<size_t>(256 * (i + 1), image.size());
        EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 3, payload.end()),
                  std::vector<uint8_t>(image.begin() + 256 * i, image.begin() + static_cast<std::ptrdiff_t>(end)));
        EXPECT_TRUE(m_controller.OnProgress());
        // A duplicated acknowledgement of the same packet counts nothing:
        // counted, it would skip the next packet of the image.
        EXPECT_FALSE(m_controller.OnProgress());
        EXPECT_EQ(m_controller.NextPacketIndex(), int32_t(i + 1));
    }
    // Start sets 0, then each counted packet gives the share done in whole percent, rounded down:
    // 100 / 3 = 33, 200 / 3 = 66. The repeated acknowledgements add no entry.
    EXPECT_EQ(m_host.progressSet, (std::vector<int32_t>{0, 33, 66, 100}));
    EXPECT_FALSE(m_controller.PacketsRemain());
    const size_t frames = m_host.commands.size();
    EXPECT_EQ(m_controller.SendPacket(), 0);
    EXPECT_EQ(m_host.commands.size(), frames) << "nothing left to send";

    // A new upgrade starts over; a frame that does not go out is 32.
    m_host.sends = false;
    EXPECT_EQ(m_controller.Start(1, WritePack(0, image)), 32);
    EXPECT_EQ(m_host.progress, 0);
    EXPECT_EQ(m_controller.NextPacketIndex(), 0);
    // 32 and not 0: the failed Start still left packets planned, so a send was tried.
    EXPECT_EQ(m_controller.SendPacket(), 32);
}

TEST_F(FwUpgradeControllerTest, AnAcknowledgementWithoutAnUpgradeChangesNoProgress)
{
    EXPECT_FALSE(m_controller.OnProgress());
    // The list is checked because a write of -1 would not show in the progress value, which starts
    // at -1.
    EXPECT_TRUE(m_host.progressSet.empty());
    EXPECT_FALSE(m_controller.PacketsRemain());
}

} // namespace

} // namespace q1
