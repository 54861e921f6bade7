// The simulated Q1 panel takes a firmware download as a panel does: the
// announcement's type and length, then packets numbered 0 to C - 1 without
// a gap or a repeat, 256 bytes each but the last, none beyond the length.
// A packet that breaks a rule is refused (0x81), recorded, and not taken.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

Bytes Announce(uint8_t type, uint32_t length)
{
    return {type, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

/// Packet `index` with `length` bytes of the image that starts at byte 256 x index.
Bytes PacketOf(uint32_t index, size_t length)
{
    Bytes payload{static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    for (size_t i = 0; i < length; ++i) payload.push_back(static_cast<uint8_t>(256 * index + i));
    return payload;
}

struct DownloadCase {
    const char* name;
    std::vector<std::pair<uint8_t, Bytes>> requests; // after the handshake
    std::vector<uint8_t> acks;                      // of those requests
    size_t imageBytes;                              // taken
    const char* violation;                          // "" none
};

class SimQ1FirmwareTest : public SimQ1Fixture, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(SimQ1FirmwareTest, PacketsAreTakenInOrderWithinTheAnnouncedLength)
{
    const DownloadCase& c = GetParam();
    std::vector<Bytes> frames{Request(0, 0x00)};
    uint8_t seqNo = 1;
    for (const auto& [command, payload] : c.requests) frames.push_back(Request(seqNo++, command, payload));
    std::vector<uint8_t> acks = Acks(frames);
    ASSERT_FALSE(acks.empty());
    acks.erase(acks.begin()); // the handshake's
    EXPECT_EQ(acks, c.acks);

    const SimQ1Firmware firmware = panel->Firmware();
    ASSERT_EQ(firmware.image.size(), c.imageBytes);
    for (size_t i = 0; i < firmware.image.size(); ++i) ASSERT_EQ(firmware.image[i], static_cast<uint8_t>(i)) << i;
    const std::vector<std::string> violations = panel->Violations();
    if (std::string(c.violation).empty()) {
        EXPECT_TRUE(violations.empty()) << violations.front();
        EXPECT_TRUE(firmware.Complete());
        EXPECT_EQ(firmware.type, 0x10);
    } else {
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
    }
}

constexpr uint8_t E0 = kCmdEnterUpgrade;
constexpr uint8_t E1 = kCmdFirmwareData;

INSTANTIATE_TEST_SUITE_P(
    Cases, SimQ1FirmwareTest,
    ::testing::Values(
        DownloadCase{"WholeImage", {{E0, Announce(0x10, 300)}, {E1, PacketOf(0, 256)}, {E1, PacketOf(1, 44)}},
                     {0x80, 0x80, 0x80}, 300, ""},
        DownloadCase{"Gap", {{E0, Announce(0x10, 600)}, {E1, PacketOf(0, 256)}, {E1, PacketOf(2, 256)}},
                     {0x80, 0x80, 0x81}, 256, "packet 2 where 1 was wanted"},
        DownloadCase{"Repeat", {{E0, Announce(0x10, 600)}, {E1, PacketOf(0, 256)}, {E1, PacketOf(0, 256)}},
                     {0x80, 0x80, 0x81}, 256, "packet 0 where 1 was wanted"},
        DownloadCase{"WithoutAnnouncement", {{E1, PacketOf(0, 256)}}, {0x81}, 0, "without an announcement"},
        DownloadCase{"ShortBeforeTheLast", {{E0, Announce(0x10, 600)}, {E1, PacketOf(0, 100)}}, {0x80, 0x81}, 0,
                     "before the last"},
        DownloadCase{"PastTheLength", {{E0, Announce(0x10, 100)}, {E1, PacketOf(0, 256)}}, {0x80, 0x81}, 0,
                     "with 100 left"},
        DownloadCase{"MoreThan256Bytes", {{E0, Announce(0x10, 600)}, {E1, PacketOf(0, 257)}}, {0x80, 0x81}, 0,
                     "of 257 bytes"},
        DownloadCase{"WithoutItsIndex", {{E0, Announce(0x10, 600)}, {E1, Bytes{0, 0}}}, {0x80, 0x81}, 0,
                     "without its index"},
        DownloadCase{"EmptyImageAnnounced", {{E0, Announce(0x10, 0)}}, {0x81}, 0, "empty image"},
        DownloadCase{"ShortAnnouncement", {{E0, Bytes{0x10, 0, 0, 1}}}, {0x81}, 0, "4 bytes, not 5"}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

} // namespace

} // namespace simq1
