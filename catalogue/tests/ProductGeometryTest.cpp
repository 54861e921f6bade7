// The product geometry functions over the real product and attribute
// managers: which attributes they write, in which order, and the image size
// for each binning and zoom mode, including every case that must leave the
// attributes untouched.
#include "catalogue/ProductGeometry.h"

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdProdManager.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kUnsetWidth = 9999;
constexpr int32_t kUnsetHeight = 8888;

/// Records the id of every attribute whose value changed, in order.
class ChangedIds : public IEventHandler {
public:
    void OnEvent(int32_t, CEventArgs* args) override { ids.push_back(static_cast<CAttr*>(args->sender)->ID.Get()); }
    std::vector<int32_t> ids;
};

class ProductGeometryTest : public ::testing::Test {
protected:
    ProductGeometryTest()
    {
        products.BuildTable();
        attrs.ChangeEvent.Get().Add(&changed);
    }
    ~ProductGeometryTest() override { attrs.ChangeEvent.Get().Remove(&changed); }

    /// Gives every product attribute a value that no product has, so that
    /// each write shows up as one change.
    void PresetProductAttributes()
    {
        for (int32_t id = 1001; id <= 1017; ++id) {
            CAttr* attr = attrs.Find(id);
            ASSERT_NE(attr, nullptr) << id;
            if (attr->DataType.Get() == AttrData_String)
                attr->SetString("unset");
            else
                attr->SetInt(-7);
        }
        changed.ids.clear();
    }

    int32_t Int(int32_t id) const { return attrs.Find(id)->GetInt(); }
    std::string Text(int32_t id) const { return attrs.Find(id)->GetString(); }

    CFpdProdManager products;
    CFpdAttrManager attrs;
    ChangedIds changed;
};

// ---------------------------------------------------------------- InitProductInfo

TEST_F(ProductGeometryTest, InitProductInfoCopiesTheRecordOfProduct53)
{
    PresetProductAttributes();
    ASSERT_TRUE(InitProductInfo(products, attrs, 53));

    EXPECT_EQ(Text(1001), products.Find(53)->key);
    EXPECT_EQ(Text(1001).rfind("Prd_", 0), 0u);
    EXPECT_EQ(Text(1002), products.Find(53)->model);
    EXPECT_EQ(Int(1003), 4267); // full width
    EXPECT_EQ(Int(1004), 4267); // full height
    EXPECT_EQ(Int(1005), 100);  // pixel size
    EXPECT_EQ(Int(1006), 16);   // bit depth
    EXPECT_EQ(Int(1007), 8534); // data bytes per packet
    EXPECT_EQ(Int(1008), 4267); // total packets
    EXPECT_EQ(Int(1009), 0);    // dummy top, bottom, left, right
    EXPECT_EQ(Int(1010), 0);
    EXPECT_EQ(Int(1011), 0);
    EXPECT_EQ(Int(1012), 0);
    EXPECT_EQ(Int(1013), 0);    // drive mode
    EXPECT_EQ(Int(1015), 1);    // retransfer mode
    EXPECT_EQ(Int(1016), 251);  // gate size
    EXPECT_EQ(Int(1017), 0);    // gate edge
    EXPECT_EQ(Int(ids::Attr_Prod_AfeChSize), -7) << "the AFE channel size (256) is not written";
}

TEST_F(ProductGeometryTest, InitProductInfoWritesEachAttributeOnceInItsOrder)
{
    PresetProductAttributes();
    ASSERT_TRUE(InitProductInfo(products, attrs, 61));
    EXPECT_EQ(changed.ids, (std::vector<int32_t>{1001, 1002, 1003, 1004, 1007, 1009, 1010, 1011, 1012, 1016, 1017,
                                                 1005, 1006, 1008, 1015, 1013}));
    EXPECT_EQ(Int(1009), 48); // product 61: dummy 48/0/24/24
    EXPECT_EQ(Int(1010), 0);
    EXPECT_EQ(Int(1011), 24);
}

TEST_F(ProductGeometryTest, InitProductInfoOfAnAbsentProductChangesNothing)
{
    PresetProductAttributes();
    for (int32_t prodNo : {0, 2, 172, -1}) {
        EXPECT_FALSE(InitProductInfo(products, attrs, prodNo)) << prodNo;
    }
    EXPECT_TRUE(changed.ids.empty());
    EXPECT_EQ(Text(1001), "unset");
    EXPECT_EQ(Int(1003), -7);
}

// ---------------------------------------------------------------- InitActualSizeAttr

struct SizeCase {
    const char* name;
    int32_t prodNo;
    int32_t binning;
    int32_t zoom;
    bool set;       // true when the size is set
    int32_t width;  // the size when set
    int32_t height;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << "product " << c.prodNo << ", binning " << c.binning << ", zoom " << c.zoom;
}

class ActualSizeTest : public ProductGeometryTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ActualSizeTest, SetsWidthThenHeightOrNothing)
{
    const SizeCase& c = GetParam();
    attrs.Find(ids::Attr_Width)->SetInt(kUnsetWidth);
    attrs.Find(ids::Attr_Height)->SetInt(kUnsetHeight);
    changed.ids.clear();

    EXPECT_EQ(InitActualSizeAttr(products, attrs, c.prodNo, c.binning, c.zoom), c.set);
    if (c.set) {
        EXPECT_EQ(Int(ids::Attr_Width), c.width);
        EXPECT_EQ(Int(ids::Attr_Height), c.height);
        EXPECT_EQ(changed.ids, (std::vector<int32_t>{ids::Attr_Width, ids::Attr_Height}));
    } else {
        EXPECT_EQ(Int(ids::Attr_Width), kUnsetWidth);
        EXPECT_EQ(Int(ids::Attr_Height), kUnsetHeight);
        EXPECT_TRUE(changed.ids.empty());
    }
}

// Product 12 is 1024 x 1024 with binning 0, 1, 2 and zoom 0 to 13; product
// 48 is 3072 x 3072 with binning 0, 1, 2 and zoom 0, 9, 11; product 99 is
// 2816 x 2048 and product 90 2048 x 2048, both with binning 0 to 3 and zoom
// 0; product 64 is 3072 x 2560 with binning 0, 1, 129; product 11 has only
// binning 0 and zoom 0; product 47 has no zoom mode at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActualSizeTest,
    ::testing::Values(
        // Binning alone (zoom 0): the binned size, truncated.
        SizeCase{"NoBinning", 48, 0, 0, true, 3072, 3072},
        SizeCase{"Binning2x2", 48, 1, 0, true, 1536, 1536},
        SizeCase{"Binning3x3", 99, 2, 0, true, 938, 682},
        SizeCase{"Binning4x4", 99, 3, 0, true, 704, 512},
        SizeCase{"Binning4x4Square", 90, 3, 0, true, 512, 512},
        SizeCase{"Binning2x2Oblong", 64, 1, 0, true, 1536, 1280},
        SizeCase{"Binning1x2HasNoSize", 64, 129, 0, false, 0, 0},
        // Every zoom row on an unbinned 1024 x 1024 product.
        SizeCase{"Zoom1", 12, 0, 1, true, 1024, 640},
        SizeCase{"Zoom2", 12, 0, 2, true, 1024, 320},
        SizeCase{"Zoom3", 12, 0, 3, true, 1024, 4},
        SizeCase{"Zoom4", 12, 0, 4, true, 1024, 2},
        SizeCase{"Zoom5", 12, 0, 5, true, 1024, 1},
        SizeCase{"Zoom6", 12, 0, 6, true, 512, 512},
        SizeCase{"Zoom7", 12, 0, 7, true, 256, 256},
        SizeCase{"Zoom8HasNoSize", 12, 0, 8, false, 0, 0},
        SizeCase{"Zoom9HasNoSize", 12, 0, 9, false, 0, 0},
        SizeCase{"Zoom10HasNoSize", 12, 0, 10, false, 0, 0},
        SizeCase{"Zoom11", 12, 0, 11, true, 1024, 1024},
        SizeCase{"Zoom12InTheSetHasNoSize", 12, 0, 12, false, 0, 0},
        SizeCase{"Zoom13InTheSetHasNoSize", 12, 0, 13, false, 0, 0},
        // The zoom window must fit into the binned image; equal sizes fit.
        SizeCase{"Zoom11AfterBinning2x2", 48, 1, 11, true, 1024, 1024},
        SizeCase{"Zoom11FitsExactlyAfterBinning3x3", 48, 2, 11, true, 1024, 1024},
        SizeCase{"Zoom9OfProduct48HasNoSize", 48, 0, 9, false, 0, 0},
        SizeCase{"Zoom1TooWideAfterBinning3x3", 12, 2, 1, false, 0, 0},
        SizeCase{"Zoom7AfterBinning3x3", 12, 2, 7, true, 256, 256},
        SizeCase{"Zoom6FitsExactlyAfterBinning2x2", 12, 1, 6, true, 512, 512},
        SizeCase{"Zoom6TooLargeAfterBinning3x3", 12, 2, 6, false, 0, 0},
        SizeCase{"Zoom11TooLargeAfterBinning2x2", 12, 1, 11, false, 0, 0},
        SizeCase{"Zoom3TooWideAfterBinning2x2", 12, 1, 3, false, 0, 0},
        // Modes outside the product's sets, and absent products.
        SizeCase{"BinningNotInTheSet", 11, 1, 0, false, 0, 0},
        SizeCase{"Binning4x4NotInTheSet", 12, 3, 0, false, 0, 0},
        SizeCase{"ZoomNotInTheSet", 11, 0, 1, false, 0, 0},
        SizeCase{"NegativeZoom", 12, 0, -1, false, 0, 0},
        SizeCase{"NegativeBinning", 12, -1, 0, false, 0, 0},
        SizeCase{"EmptyZoomSet", 47, 0, 0, false, 0, 0},
        SizeCase{"AbsentProduct0", 0, 0, 0, false, 0, 0},
        SizeCase{"AbsentProduct2", 2, 0, 0, false, 0, 0},
        SizeCase{"AbsentProduct172", 172, 0, 0, false, 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(ProductGeometryTest, Zoom9IsNeverServedWhereAProductListsIt)
{
    for (int32_t prodNo : {48, 96, 108, 156, 159, 160}) {
        ASSERT_NE(products.Find(prodNo), nullptr) << prodNo;
        ASSERT_TRUE(products.Find(prodNo)->zoomModes.contains(9)) << prodNo;
        for (int32_t binning : {0, 1, 2}) EXPECT_FALSE(InitActualSizeAttr(products, attrs, prodNo, binning, 9)) << prodNo;
    }
    EXPECT_TRUE(changed.ids.empty());
}

TEST_F(ProductGeometryTest, Binning1x2IsNeverServedWhereAProductListsIt)
{
    for (int32_t prodNo : {64, 66, 102, 133, 135, 142, 74, 137}) {
        ASSERT_NE(products.Find(prodNo), nullptr) << prodNo;
        ASSERT_TRUE(products.Find(prodNo)->binningModes.contains(129)) << prodNo;
        EXPECT_FALSE(InitActualSizeAttr(products, attrs, prodNo, 129, 0)) << prodNo;
    }
    EXPECT_TRUE(changed.ids.empty());
}

TEST_F(ProductGeometryTest, AProductWithoutZoomModesNeverGetsASize)
{
    for (int32_t zoom = -1; zoom <= 13; ++zoom)
        for (int32_t binning : {0, 1, 2}) EXPECT_FALSE(InitActualSizeAttr(products, attrs, 47, binning, zoom)) << zoom;
    EXPECT_TRUE(changed.ids.empty());
}

} // namespace
