/*
 * Checks the table returned by ErrorRows() for its size, its order, the code ranges it covers,
 * which rows carry a hint, and the exact texts of selected rows. FindError looks rows up by code
 * for the range and text tests. The range test builds on the order test: only because the codes
 * are unique do matching counts prove that no code lies outside the ranges. A new code therefore
 * needs a change to both the total and kBlocks.
 */
#include "catalogue/ErrorCatalogue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string_view>

namespace catalogue {

// Names a hand-checked row by its code in test output.
void PrintTo(const ErrorRow& row, std::ostream* out)
{
    *out << "code " << row.code;
}

} // namespace catalogue

namespace {

using catalogue::ErrorRow;
using catalogue::ErrorRows;

// Returns null for a code that is not in the table. The tests rely on both outcomes, since they
// also look up codes that must be absent.
const ErrorRow* FindError(int32_t code)
{
    for (const ErrorRow& row : ErrorRows())
        if (row.code == code)
            return &row;
    return nullptr;
}

TEST(ErrorCatalogueTest, HoldsOneHundredEighteenUniqueCodesInAscendingOrder)
{
    const auto rows = ErrorRows();
    EXPECT_EQ(rows.size(), 118u);
    // Starts at 1 because each row is compared with the one before it. The strict comparison
    // proves uniqueness along with the order, as two equal neighbours would fail.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].code, rows[i].code) << "after code " << rows[i - 1].code;
}

// The catalogue is exactly these blocks: every code inside them is present,
// and with 118 codes in all none lies outside (47-1000, 1030-1039, 1057-1099,
// 1107-1198, 2008-3000 and from 3011 on stay empty).
TEST(ErrorCatalogueTest, CodesFillTheirBlocksAndNothingElse)
{
    struct Block
    {
        int32_t first;
        int32_t last;
    };
    // Both ends of a block are included, so the sizes are 47, 29, 17, 7, 1, 7 and 10, which add up
    // to 118.
    constexpr Block kBlocks[] = {{0, 46},       {1001, 1029}, {1040, 1056}, {1100, 1106},
                                 {1199, 1199},  {2001, 2007}, {3001, 3010}};
    std::size_t inBlocks = 0;
    for (const Block& block : kBlocks)
        for (int32_t code = block.first; code <= block.last; ++code, ++inBlocks)
            EXPECT_NE(FindError(code), nullptr) << "code " << code << " missing";
    EXPECT_EQ(inBlocks, ErrorRows().size());
    // These codes lie next to the block edges, so a block that grew by one at either end is
    // reported with the code concerned.
    for (int32_t absent : {-1, 47, 1000, 1030, 1039, 1057, 1099, 1107, 1198, 1200, 2000, 2008, 3000, 3011})
        EXPECT_EQ(FindError(absent), nullptr) << "code " << absent;
}

TEST(ErrorCatalogueTest, OnlyThirtyNineFortyAndFortyOneHaveHints)
{
    std::set<int32_t> withHint;
    for (const ErrorRow& row : ErrorRows()) {
        // A row without a hint must hold an empty string, not null, because the next line reads
        // its first character.
        ASSERT_NE(row.hint, nullptr);
        if (row.hint[0] != '\0')
            withHint.insert(row.code);
    }
    EXPECT_EQ(withHint, (std::set<int32_t>{39, 40, 41}));
}

// Texts are stored bare; the error manager adds the quotes.
TEST(ErrorCatalogueTest, TextsAreBareAndEveryCodeHasAMessage)
{
    for (const ErrorRow& row : ErrorRows()) {
        SCOPED_TRACE(row.code);
        ASSERT_NE(row.message, nullptr);
        const std::string_view message = row.message;
        // Ends the test on an empty message, since front() and back() below are undefined on an
        // empty view.
        ASSERT_FALSE(message.empty());
        EXPECT_NE(message.front(), '"');
        EXPECT_NE(message.back(), '"');
    }
}

// A few rows checked field by field against the catalogue by hand; the
// spellings are the ones clients have always received.
class ErrorRowTest : public testing::TestWithParam<ErrorRow> {};

// The code serves only to find the row; the two texts are then compared in full. An expected hint
// of "" also requires the row to have no hint text.
TEST_P(ErrorRowTest, MatchesTheCatalogue)
{
    const ErrorRow& expected = GetParam();
    const ErrorRow* row = FindError(expected.code);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->message, expected.message);
    EXPECT_STREQ(row->hint, expected.hint);
}

// Includes the three codes with hints and several block ends, such as 0, 46, 1056, 1199 and 3010.
INSTANTIATE_TEST_SUITE_P(HandChecked, ErrorRowTest, testing::Values(
    ErrorRow{0,    "OK", ""},
    ErrorRow{7,    "Function not implemented.", ""},
    ErrorRow{11,   "Open file failed, may be file not exist or file access deined", ""},
    ErrorRow{23,   "ProdNo|ProtocolEdition from detector not match with workdir configured item", ""},
    ErrorRow{39,   "Apply new firmware version failed after download completed while firmware upgrading", "Restart FPD power to resolve this problem"},
    ErrorRow{40,   "Event callback not finished outside, the callback may be blocked by user code", "Retry the operation after event callback finished"},
    ErrorRow{41,   "Firmware updated, need power off|on and re-connect", "Power off|on the detector and re-connect it"},
    ErrorRow{46,   "The IP address is not in the same network segment", ""},
    ErrorRow{1012, "Firmware Fall-back occurs, SDK use Evt_GeneralError callback inform user at first connection", ""},
    ErrorRow{1042, "Warning of Temperature to high", ""},
    ErrorRow{1056, "File transfer flow finished because of file tranfser failed", ""},
    ErrorRow{1199, "FPD self test error code reserved", ""},
    ErrorRow{2002, "Can't access the specified path", ""},
    ErrorRow{3003, "Image not fit for template because of not appropriate expoure time", ""},
    ErrorRow{3010, "Image not fit for template generation because of partial exposure", ""}));

} // namespace
