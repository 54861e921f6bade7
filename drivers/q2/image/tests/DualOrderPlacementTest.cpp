// The dual line order (odd row codes bottom-up, blocks mirrored, pixels
// reversed) composes the very frame the plain order does, at the products'
// own sizes, where the placement copies whole vector-wide blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/ProductCatalogue.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/image/tests/ComposerFrames.h"

namespace q2 {

namespace {

constexpr uint16_t kFullKind = 0xAB22;
constexpr uint16_t kFrame = 5;

/// The product's frame geometry in line order `driveMode`.
ComposerGeometry GeometryOf(int32_t productNo, int32_t driveMode)
{
    for (const catalogue::ProductRow& row : catalogue::ProductRows())
        if (row.prodNo == productNo)
            return {driveMode, row.FullWidth, row.FullHeight, row.TotalPacketNumber, row.DataBytesPerPacket / 2};
    ADD_FAILURE() << "no product " << productNo;
    return {};
}

/// The frame as the composer gives it after every packet in `driveMode`'s
/// order went in (empty when it is not complete).
std::vector<uint16_t> Composed(int32_t productNo, int32_t driveMode)
{
    const ComposerGeometry g = GeometryOf(productNo, driveMode);
    CImageComposerHelper helper;
    EXPECT_EQ(helper.Init(g.driveMode, g.width, g.height, g.packetCount, g.pixelsPerPacket, 16, 2), 0);
    helper.AdvanceFrame({kFrame, kFullKind});
    for (const WirePacket& p : PacketsOf(g, kFrame))
        EXPECT_EQ(helper.AddPacket({kFrame, kFullKind}, p.rowCode, p.packetNo, p.bytes.data(),
                                   static_cast<int32_t>(p.bytes.size() / 2)),
                  0);
    Q2HeadFrame head;
    if (!helper.FrameEnded({kFrame, kFullKind}, Q2FrameTag{}) || !helper.TakeHead(head) || head.missingPackets != 0)
        return {};
    std::vector<uint16_t> pixels(head.pixels, head.pixels + head.byteLength / 2);
    helper.PopFrame(head.key);
    return pixels;
}

class DualOrderPlacementTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DualOrderPlacementTest, GivesThePlainOrdersPixels)
{
    const int32_t product = GetParam();
    const std::vector<uint16_t> plain = Composed(product, kDriveModePlain);
    const std::vector<uint16_t> dual = Composed(product, kDriveModeDual);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain, ImageOf(GeometryOf(product, kDriveModePlain), kFrame));
    ASSERT_EQ(dual.size(), plain.size());
    size_t differing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        if (dual[i] != plain[i]) ++differing;
    EXPECT_EQ(differing, 0u);
}

// Product 6 is a dual-drive panel (512 pixels a packet), product 12 a plain
// one (256 pixels a packet); both are 1024 x 1024.
INSTANTIATE_TEST_SUITE_P(Products, DualOrderPlacementTest, ::testing::Values(6, 12),
                         [](const auto& info) { return "Product" + std::to_string(info.param); });

} // namespace

} // namespace q2
