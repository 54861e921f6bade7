/*
 * Checks the product table returned by ProductRows(): its order, its unique numbers and keys, the
 * permitted field values, selected complete rows and the mode lists. It also ties that table to
 * the enumeration table. Products may only use modes that Enm_ReXferMode, Enm_DriveMode,
 * Enm_Binning and Enm_Zoom contain, apart from one stated exception, and the items of Enm_ProdType
 * must mirror the product rows one for one. The helpers at the top search both tables and turn
 * their results into vectors and sets that GoogleTest can compare and print.
 */
#include "catalogue/EnumCatalogue.h"
#include "catalogue/ProductCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

// Names a hand-checked row by its product number in test output.
void PrintTo(const ProductRow& row, std::ostream* out)
{
    *out << "product " << row.prodNo;
}

} // namespace catalogue

namespace {

using namespace catalogue;

// Returns null for an unknown number, so the caller has to check before reading fields. With a
// duplicate number the first row would win; a separate test rules duplicates out.
const ProductRow* FindProduct(int32_t prodNo)
{
    for (const ProductRow& row : ProductRows())
        if (row.prodNo == prodNo)
            return &row;
    return nullptr;
}

const EnumRow* FindEnumRow(std::string_view key)
{
    for (const EnumRow& row : EnumRows())
        if (key == row.key)
            return &row;
    return nullptr;
}

// std::span has no equality operator, so the values are copied into a vector that can be compared
// and printed.
std::vector<int32_t> ToVector(std::span<const int32_t> values)
{
    return {values.begin(), values.end()};
}

// An unknown enumeration gives an empty set, the same as one without items. Callers therefore
// assert that the set is not empty before they test membership.
std::set<int32_t> ItemValues(std::string_view enumeration)
{
    std::set<int32_t> values;
    if (const EnumRow* row = FindEnumRow(enumeration))
        for (const EnumItemRow& item : row->items)
            values.insert(item.value);
    return values;
}

TEST(ProductCatalogueTest, ListsEightyTwoProductsInBuildOrder)
{
    // The order is not numeric: 25 follows 29, and 1 and 6 come after 160. Enm_ProdType takes its
    // item order from the same table, so moving a row here also moves an enumeration item.
    constexpr int32_t kBuildOrder[] = {
        11,  12,  22,  28,  29,  25,  32,  33,  37,  38,  39,  42,  45,  46,  41,  48,  49,
        50,  51,  52,  53,  58,  59,  60,  61,  62,  64,  65,  66,  68,  72,  73,  75,  80,
        85,  87,  88,  91,  92,  93,  96,  97,  98,  101, 102, 104, 108, 109, 111, 119, 121,
        123, 125, 128, 130, 131, 133, 135, 136, 142, 156, 159, 160, 1,   6,   56,  47,  74,
        90,  99,  137, 138, 139, 155, 146, 150, 166, 167, 168, 169, 170, 171};
    // Catches a number dropped from or added to the list above when the test is compiled, before
    // any comparison with the table.
    static_assert(std::size(kBuildOrder) == 82);
    std::vector<int32_t> order;
    for (const ProductRow& row : ProductRows())
        order.push_back(row.prodNo);
    EXPECT_EQ(order, std::vector<int32_t>(std::begin(kBuildOrder), std::end(kBuildOrder)));
}

TEST(ProductCatalogueTest, ProductNumbersAndKeysAreUnique)
{
    std::set<int32_t> numbers;
    // Stores copies of the text, so equal keys are found even when they are different literals in
    // memory.
    std::set<std::string> keys;
    for (const ProductRow& row : ProductRows()) {
        EXPECT_TRUE(numbers.insert(row.prodNo).second) << row.prodNo;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    }
}

// The key is "Prd_" and the model name; both reach clients and every image's
// Model tag, so they are plain identifier text that fits the product
// attributes (at most 256 characters).
TEST(ProductCatalogueTest, KeyIsPrdAndTheModelNameInPlainText)
{
    for (const ProductRow& row : ProductRows()) {
        SCOPED_TRACE(row.prodNo);
        // Has to precede the std::string below, which must not be built from a null pointer.
        ASSERT_NE(row.model, nullptr);
        const std::string model = row.model;
        EXPECT_EQ(std::string(row.key), "Prd_" + model);
        // Needed as a separate check, because the character test below is true for an empty
        // string.
        EXPECT_FALSE(model.empty());
        EXPECT_LT(std::string_view(row.key).size(), 256u);
        // Explicit ranges make the result independent of the locale, and a char with a negative
        // value simply fails them. The underscore is the only other character accepted.
        EXPECT_TRUE(std::all_of(model.begin(), model.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        })) << model;
    }
}

TEST(ProductCatalogueTest, FieldsTakeTheirAllowedValues)
{
    // The permitted values come from the enumeration table instead of being repeated here, so a
    // value added to the enumeration is accepted for products without changing this test.
    const std::set<int32_t> reXferModes = ItemValues("Enm_ReXferMode");
    const std::set<int32_t> driveModes = ItemValues("Enm_DriveMode");
    // Without this stop, a missing enumeration would show up as a failure for every product
    // instead of one failure at the cause.
    ASSERT_FALSE(reXferModes.empty());
    ASSERT_FALSE(driveModes.empty());
    for (const ProductRow& row : ProductRows()) {
        SCOPED_TRACE(row.prodNo);
        EXPECT_TRUE(row.BitDepth == 14 || row.BitDepth == 16);
        // The count in a set is 0 or 1, so it serves directly as the truth value.
        EXPECT_TRUE(reXferModes.count(row.ReXferMode));
        EXPECT_TRUE(driveModes.count(row.DriveMode));
        EXPECT_GT(row.FullWidth, 0);
        EXPECT_GT(row.FullHeight, 0);
        EXPECT_GT(row.DataBytesPerPacket, 0);
        EXPECT_GT(row.TotalPacketNumber, 0);
    }
}

// Rows checked field by field against the catalogue by hand.
class ProductRowTest : public testing::TestWithParam<ProductRow> {};

// Looks the row up by product number and compares the fields one by one, so that a failure names
// the field that differs. The key and model of the expected row are left empty and are not
// compared.
TEST_P(ProductRowTest, MatchesTheCatalogue)
{
    const ProductRow& expected = GetParam();
    const ProductRow* row = FindProduct(expected.prodNo);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->FullWidth, expected.FullWidth);
    EXPECT_EQ(row->FullHeight, expected.FullHeight);
    EXPECT_EQ(row->DummyTop, expected.DummyTop);
    EXPECT_EQ(row->DummyBottom, expected.DummyBottom);
    EXPECT_EQ(row->DummyLeft, expected.DummyLeft);
    EXPECT_EQ(row->DummyRight, expected.DummyRight);
    EXPECT_EQ(row->AfeChSize, expected.AfeChSize);
    EXPECT_EQ(row->GateSize, expected.GateSize);
    EXPECT_EQ(row->GateEdge, expected.GateEdge);
    EXPECT_EQ(row->PixelSize, expected.PixelSize);
    EXPECT_EQ(row->BitDepth, expected.BitDepth);
    EXPECT_EQ(row->DataBytesPerPacket, expected.DataBytesPerPacket);
    EXPECT_EQ(row->TotalPacketNumber, expected.TotalPacketNumber);
    EXPECT_EQ(row->ReXferMode, expected.ReXferMode);
    EXPECT_EQ(row->DriveMode, expected.DriveMode);
    // Compares the listed modes in order, so the same modes in a different sequence fail. Two
    // empty lists are equal, which is what the zoom list of product 47 relies on.
    EXPECT_EQ(ToVector(row->binning.Values()), ToVector(expected.binning.Values()));
    EXPECT_EQ(ToVector(row->zoom.Values()), ToVector(expected.zoom.Values()));
}

// Texts are not compared here (they are the implementer's); "" keeps the rows complete.
INSTANTIATE_TEST_SUITE_P(HandChecked, ProductRowTest, testing::Values(
    //         No.  key model  W     H     T   B   L   R   AFE  gate edge px  bits bytes packets rx dr binning                 zoom
    ProductRow{11,  "", "",    2816, 3528, 0,  0,  0,  0,  128, 600, 564, 85,  14, 704,  28224, 1, 0, Modes(0),               Modes(0)},
    ProductRow{12,  "", "",    1024, 1024, 0,  0,  4,  4,  128, 512, 0,   127, 16, 512,  4096,  0, 0, Modes(0, 1, 2),         Modes(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13)},
    ProductRow{42,  "", "",    3584, 4352, 26, 26, 42, 42, 256, 256, 0,   100, 16, 1024, 30464, 1, 0, Modes(0),               Modes(0)},
    ProductRow{47,  "", "",    3072, 3072, 0,  0,  0,  0,  256, 512, 0,   139, 16, 1024, 18432, 0, 2, Modes(0, 1, 2),         Modes()},
    ProductRow{48,  "", "",    3072, 3072, 0,  0,  0,  0,  256, 512, 0,   139, 16, 1024, 18432, 0, 0, Modes(0, 1, 2),         Modes(0, 9, 11)},
    ProductRow{49,  "", "",    2048, 2048, 0,  0,  0,  0,  256, 256, 0,   200, 16, 1024, 8196,  0, 0, Modes(0, 1, 3),         Modes(0)},
    ProductRow{51,  "", "",    2848, 2840, 2,  2,  8,  8,  238, 240, 220, 150, 16, 1424, 11360, 1, 0, Modes(0),               Modes(0)},
    ProductRow{53,  "", "",    4267, 4267, 0,  0,  0,  0,  256, 251, 0,   100, 16, 8534, 4267,  1, 0, Modes(0),               Modes(0)},
    ProductRow{61,  "", "",    2448, 2048, 48, 0,  24, 24, 256, 512, 0,   125, 16, 816,  12288, 1, 0, Modes(0),               Modes(0)},
    ProductRow{64,  "", "",    3072, 2560, 0,  0,  0,  0,  256, 256, 0,   85,  16, 1024, 4608,  0, 2, Modes(0, 1, 129),       Modes(0)},
    ProductRow{87,  "", "",    2252, 68,   0,  0,  0,  0,  250, 68,  0,   100, 16, 1024, 3304,  0, 0, Modes(0, 1),            Modes(0)},
    ProductRow{1,   "", "",    3072, 3072, 0,  0,  4,  4,  128, 600, 336, 139, 14, 1024, 18432, 1, 1, Modes(0),               Modes(0)},
    ProductRow{90,  "", "",    2048, 2048, 0,  0,  0,  0,  256, 256, 0,   85,  16, 1024, 4608,  0, 2, Modes(0, 1, 2, 3),      Modes(0)},
    ProductRow{99,  "", "",    2816, 2048, 0,  0,  0,  0,  256, 256, 0,   85,  16, 1024, 4608,  0, 2, Modes(0, 1, 2, 3),      Modes(0)},
    ProductRow{128, "", "",    2468, 3000, 21, 23, 0,  0,  256, 237, 0,   140, 16, 768,  17064, 1, 0, Modes(0),               Modes(0)},
    ProductRow{160, "", "",    3072, 3072, 0,  0,  0,  0,  256, 512, 0,   139, 16, 1024, 18432, 1, 0, Modes(0, 1, 2),         Modes(0, 9, 11)},
    ProductRow{166, "", "",    3162, 2512, 5,  5,  5,  5,  256, 256, 0,   100, 16, 6324, 2512,  1, 0, Modes(0),               Modes(0)},
    ProductRow{171, "", "",    3072, 2560, 0,  0,  0,  0,  256, 256, 0,   85,  16, 1024, 4608,  0, 2, Modes(0, 1),            Modes(0)}));

// Takes a plain function pointer, so callers can pass a lambda only if it captures nothing. The
// result is a set, which makes the comparison independent of the build order of the table.
std::set<int32_t> ProductsListing(bool (*lists)(const ProductRow&))
{
    std::set<int32_t> products;
    for (const ProductRow& row : ProductRows())
        if (lists(row))
            products.insert(row.prodNo);
    return products;
}

// Searches only the values the list reports through Values(), so an empty list contains nothing,
// not even 0.
bool Contains(const ProductModeList& list, int32_t value)
{
    const auto values = list.Values();
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Modes that the image-size derivation refuses are still listed where the
// panels report them.
TEST(ProductCatalogueTest, UnusableModesStayListedWhereThePanelsListThem)
{
    // The value 129 is Enm_Binning_1x2. The expected numbers are written in build order, with 74
    // after 142, which does no harm because a set sorts them.
    EXPECT_EQ(ProductsListing([](const ProductRow& r) { return Contains(r.binning, 129); }),
              (std::set<int32_t>{64, 66, 102, 133, 135, 142, 74, 137}));
    // Product 12 lists every zoom value from 0 to 13, 9 among them.
    EXPECT_EQ(ProductsListing([](const ProductRow& r) { return Contains(r.zoom, 9); }),
              (std::set<int32_t>{12, 48, 96, 108, 156, 159, 160}));
    // The two checks on count fix which products have an empty list: product 47 has no zoom mode,
    // and no product lacks a binning mode. A product added without zoom modes has to be entered
    // here.
    EXPECT_EQ(ProductsListing([](const ProductRow& r) { return r.zoom.count == 0; }), (std::set<int32_t>{47}));
    EXPECT_EQ(ProductsListing([](const ProductRow& r) { return r.binning.count == 0; }), (std::set<int32_t>{}));
}

// Every listed mode is a value of its enumeration, except zoom 12 and 13 of
// product 12, which the panel lists although no zoom mode has those values.
TEST(ProductCatalogueTest, ListedModesAreEnumerationValues)
{
    const std::set<int32_t> binnings = ItemValues("Enm_Binning");
    const std::set<int32_t> zooms = ItemValues("Enm_Zoom");
    // An empty set means the enumeration was not found, and each membership test below would then
    // fail for the wrong reason.
    ASSERT_FALSE(binnings.empty());
    ASSERT_FALSE(zooms.empty());
    for (const ProductRow& row : ProductRows()) {
        SCOPED_TRACE(row.prodNo);
        for (int32_t binning : row.binning.Values())
            EXPECT_TRUE(binnings.count(binning)) << binning;
        // The exception needs both the product and the value to match. Zoom 12 on another product
        // still fails, and so would zoom 14 on product 12.
        for (int32_t zoom : row.zoom.Values())
            EXPECT_TRUE(zooms.count(zoom) || (row.prodNo == 12 && (zoom == 12 || zoom == 13))) << zoom;
    }
}

TEST(ProductCatalogueTest, ModesBuildsListsOfItsValues)
{
    // Declaring the lists constexpr forces Modes to work at compile time, which the static_asserts
    // below need. If it stopped doing so, this test would no longer build.
    constexpr ProductModeList empty = Modes();
    constexpr ProductModeList three = Modes(0, 1, 129);
    static_assert(empty.count == 0 && empty.Values().empty());
    // Checks the count and the last stored value: the third argument, 129, must be at index 2.
    static_assert(three.count == 3 && three.values[2] == 129);
    EXPECT_EQ(ToVector(three.Values()), (std::vector<int32_t>{0, 1, 129}));
}

// Enm_ProdType is derived from the product table: one item per row, in order.
TEST(ProductCatalogueTest, ProductTypeItemsEqualTheProductTable)
{
    const auto rows = ProductRows();
    const auto items = ProductTypeItems();
    // Stops on a difference in length, because the loop reads both sequences with the same index.
    ASSERT_EQ(items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].prodNo);
        EXPECT_EQ(items[i].value, rows[i].prodNo);
        // The item name is the product key with "Enm_" in front. As the key is itself "Prd_" and
        // the model, the full name is "Enm_Prd_" followed by the model. Both sides become
        // std::string so that their text is compared.
        EXPECT_EQ(std::string(items[i].name), std::string("Enm_") + rows[i].key);
        EXPECT_TRUE(std::string_view(items[i].name).starts_with("Enm_Prd_"));
        // The description of the item is the bare model name, without either prefix.
        EXPECT_STREQ(items[i].description, rows[i].model);
    }

    const EnumRow* prodType = FindEnumRow("Enm_ProdType");
    ASSERT_NE(prodType, nullptr);
    // Compares addresses on purpose: the enumeration row must refer to the very items that
    // ProductTypeItems() returns. A separate copy with equal contents would fail here, although it
    // would satisfy the checks in the loop.
    EXPECT_EQ(prodType->items.data(), items.data());
    EXPECT_EQ(prodType->items.size(), items.size());
}

} // namespace
