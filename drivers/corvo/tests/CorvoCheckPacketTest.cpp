// The Corvo detector's CheckPacket: the splitter with the product's data
// bytes per packet and the preview scale of the configured product, and the
// connection dropping what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoLinkFixture.h"

namespace corvo {

namespace corvotest {

namespace checktest {

struct ProductCase {
    int32_t product;
    int32_t scale;
};

class CorvoCheckPacketTest : public CorvoDetectorTest, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(CorvoCheckPacketTest, PacketLengthsFollowTheProduct)
{
    ASSERT_NE(Create(CorvoConfig(GetParam().product)), nullptr);
    const int32_t dataBytes = Read(ids::Attr_Prod_DataBytesPerPacket);
    ASSERT_GT(dataBytes, 0);
    std::vector<uint8_t> buffer(12, 0);
    bool complete = true;
    int32_t length = 0;

    buffer[0] = 0x11;
    buffer[1] = 0xAB;
    EXPECT_TRUE(m_detector->CheckPacket(buffer.data(), 12, &complete, &length));
    EXPECT_EQ(length, dataBytes / GetParam().scale + 18);
    EXPECT_FALSE(complete);

    buffer[0] = 0x23;
    EXPECT_TRUE(m_detector->CheckPacket(buffer.data(), 12, &complete, &length));
    EXPECT_EQ(length, dataBytes + 18);

    buffer[0] = 0x12; // Brisa's second preview kind
    EXPECT_FALSE(m_detector->CheckPacket(buffer.data(), 12, &complete, &length));
}

INSTANTIATE_TEST_SUITE_P(Products, CorvoCheckPacketTest,
                         ::testing::Values(ProductCase{45, 8}, ProductCase{52, 1}, ProductCase{12, 2}));

TEST_F(CorvoLinkTest, ConnectionKeepsFramesAndDropsWhatTheSplitterRefuses)
{
    CreateConnected();
    const std::vector<uint8_t> frame = fpdtest::Hex("55 AB 00 00 55 00 05 01 80 04 00 00 00 AA");
    const std::vector<uint8_t> refused = fpdtest::Hex("55 AB 00 00 54 00 05 02 80 04 00 00 00 AA");
    const int32_t before = m_connection->Stats().discardedBuffers;
    q2::CQ2RequestT<q2::Q2CMD_STOP> stop;

    // The panel's own answer to the stop and the frame it sends after it.
    ASSERT_TRUE(m_detector->SendCmd(stop));
    ASSERT_TRUE(Quiet());
    panel->PushRaw(frame);
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(m_connection->Stats().discardedBuffers, before);
    EXPECT_EQ(m_detector->Link().Responses().Count(), 2u);

    ASSERT_TRUE(m_detector->SendCmd(stop));
    ASSERT_TRUE(Quiet());
    panel->PushRaw(refused);
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(m_connection->Stats().discardedBuffers, before + 1);
    EXPECT_EQ(m_detector->Link().Responses().Count(), 3u);
    ExpectPanelTook(2);
}

} // namespace checktest

} // namespace corvotest

} // namespace corvo
