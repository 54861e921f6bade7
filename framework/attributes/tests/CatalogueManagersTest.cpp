/*
 * Checks the lookup tables for errors, enumerations, commands and products, each through a manager
 * from the test catalogue. Each test creates its own manager and calls BuildTable before the first
 * lookup, so a change made in one test cannot reach another. Lookups return a pointer to a row, or
 * null if the key is missing, and the tables keyed by number are also walked in full to check
 * their order. Text keys must match exactly, including letter case.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "framework/attributes/tests/TestCatalogue.h"

namespace {

using namespace testcat;

// ---- errors ------------------------------------------------------------------

TEST(ErrorManagerTest, FindsRowsByCodeWithTheirQuotedTexts)
{
    TestErrorManager manager;
    manager.BuildTable();
    const ErrorDef* ok = manager.Find(0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->message, "\"OK\"");
    // The quotation marks are part of the stored text, so an empty hint is two characters long and
    // empty() would be false for it.
    EXPECT_EQ(ok->hint, "\"\"");
    ASSERT_NE(manager.Find(1001), nullptr);
    EXPECT_EQ(manager.Find(1001)->hint, "\"Wait until the task ends\"");
    EXPECT_EQ(manager.Find(2), nullptr);
    EXPECT_EQ(manager.Find(-1), nullptr);

    std::vector<int32_t> codes;
    // Compares each key with the code inside its row, since the two are held separately and could
    // drift apart. The list built here shows both the ascending order and that no other row
    // exists.
    for (const auto& [code, row] : manager.Errors()) {
        EXPECT_EQ(code, row.code);
        codes.push_back(code);
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{0, 7, 1001}));
}

// ---- enumerations ------------------------------------------------------------

TEST(EnumManagerTest, GetItemsKeepsTheCatalogueOrder)
{
    TestEnumManager manager;
    manager.BuildTable();
    // The values stand in the order 0, 129, 1. Sorting them would give 0, 1, 129, so code that
    // goes by position in the list relies on the order being kept.
    const CEnumManager::ItemList* binning = manager.GetItems("Enm_Binning");
    ASSERT_NE(binning, nullptr);
    ASSERT_EQ(binning->size(), 3u);
    EXPECT_EQ((*binning)[0].value, 0);
    EXPECT_EQ((*binning)[1].value, 129);
    EXPECT_EQ((*binning)[2].value, 1);
    EXPECT_EQ((*binning)[1].description, "\"1x2 binning\"");

    // An enumeration without items gives a list that is empty; null is reserved for a name that
    // does not exist. Callers have to check for null before they look at the size.
    const CEnumManager::ItemList* empty = manager.GetItems("Enm_Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
}

TEST(EnumManagerTest, GetItemsOfAMissingOrDifferentlyCasedNameIsNone)
{
    TestEnumManager manager;
    manager.BuildTable();
    EXPECT_EQ(manager.GetItems("Enm_Missing"), nullptr);
    EXPECT_EQ(manager.GetItems("enm_binning"), nullptr);
    EXPECT_EQ(manager.GetItems("ENM_LOGLEVEL"), nullptr);
    EXPECT_EQ(manager.GetItems(""), nullptr);
}

// When found is false, name repeats the text that out had before the call, because a failed lookup
// must leave the caller's string alone.
struct ItemNameCase {
    const char* enumName;
    int32_t value;
    bool found;
    const char* name;
};

void PrintTo(const ItemNameCase& c, std::ostream* os) { *os << c.enumName << " " << c.value; }

class GetItemNameTest : public ::testing::TestWithParam<ItemNameCase> {};

TEST_P(GetItemNameTest, NamesTheFirstItemOfTheValue)
{
    TestEnumManager manager;
    manager.BuildTable();
    const ItemNameCase& c = GetParam();
    std::string out = "untouched";
    EXPECT_EQ(manager.GetItemName(c.enumName, c.value, &out), c.found);
    EXPECT_EQ(out, c.name);
    // The output pointer may be null, which turns the call into a plain test of whether the value
    // has a name.
    EXPECT_EQ(manager.GetItemName(c.enumName, c.value, nullptr), c.found);
}

// Value 5 of Enm_Twice must give the first of its names. A wrong value, a wrong letter case, a
// missing enumeration and one without items all end the same way: false, with out unchanged.
INSTANTIATE_TEST_SUITE_P(Table, GetItemNameTest,
                         ::testing::Values(ItemNameCase{"Enm_LogLevel", 2, true, "Enm_LogLevel_Warn"},
                                           ItemNameCase{"Enm_Binning", 129, true, "Enm_Binning_1x2"},
                                           ItemNameCase{"Enm_Twice", 5, true, "Enm_Twice_First"},
                                           ItemNameCase{"Enm_LogLevel", 5, false, "untouched"},
                                           ItemNameCase{"Enm_LogLevel", -1, false, "untouched"},
                                           ItemNameCase{"enm_loglevel", 2, false, "untouched"},
                                           ItemNameCase{"Enm_Missing", 0, false, "untouched"},
                                           ItemNameCase{"Enm_Empty", 0, false, "untouched"}));

// ---- commands ----------------------------------------------------------------

TEST(CmdManagerTest, CommandsAreListedInAscendingIdOrder)
{
    TestCmdManager manager;
    manager.BuildTable();
    EXPECT_EQ(manager.Count(), 4);
    std::vector<int32_t> ids;
    std::vector<std::string> keys;
    // Ids and names are collected in one pass, so the two lists below also prove that each name
    // belongs to its id.
    for (const auto& [id, command] : manager.Commands()) {
        EXPECT_EQ(id, command.id);
        ids.push_back(id);
        keys.push_back(command.name);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 7, 1001, 1007}));
    EXPECT_EQ(keys, (std::vector<std::string>{"Cmd_SetLogLevel", "Cmd_SetCaliSubset", "Cmd_Clear",
                                              "Cmd_ForceContinuousAcq"}));
}

TEST(CmdManagerTest, FindGivesTheParametersInCatalogueOrderWithTheEnumerationFlag)
{
    TestCmdManager manager;
    manager.BuildTable();
    const CommandDef* acq = manager.Find(1007);
    ASSERT_NE(acq, nullptr);
    // An assertion that ends the test, because the checks below index both parameters.
    ASSERT_EQ(acq->params.size(), 2u);
    EXPECT_EQ(acq->params[0].name, "nFrames");
    EXPECT_EQ(acq->params[0].enumFlag, 0); // computed from the empty enumeration name
    EXPECT_EQ(acq->params[0].maximum, 255.0f);
    EXPECT_EQ(acq->params[1].name, "pBlock");
    EXPECT_EQ(acq->params[1].pointerFlag, 1);

    const CommandDef* logLevel = manager.Find(1);
    ASSERT_NE(logLevel, nullptr);
    // The counterpart of the 0 above: here the enumeration name is not empty, so the computed flag
    // is 1.
    EXPECT_EQ(logLevel->params[0].enumFlag, 1);
    EXPECT_EQ(logLevel->params[0].enumName, "Enm_LogLevel");
    EXPECT_EQ(logLevel->params[0].editorKind, 2);

    EXPECT_TRUE(manager.Find(1001)->params.empty());
    EXPECT_EQ(manager.Find(2), nullptr);
    EXPECT_EQ(manager.Find(-7), nullptr);
}

TEST(CmdManagerTest, GetCmdNameFallsBackToTheDecimalId)
{
    TestCmdManager manager;
    manager.BuildTable();
    EXPECT_EQ(manager.GetCmdName(7), "Cmd_SetCaliSubset");
    // An unknown id still gives a printable name, with the sign kept for negative ones. Callers
    // therefore cannot tell from the result whether the command exists.
    EXPECT_EQ(manager.GetCmdName(4242), "4242");
    EXPECT_EQ(manager.GetCmdName(-3), "-3");
}

TEST(CmdManagerTest, SetParamRangeReplacesOnlyAnExistingParametersRange)
{
    TestCmdManager manager;
    manager.BuildTable();
    // The arguments are the command id, the parameter's position counted from 0, the minimum and
    // the maximum.
    EXPECT_TRUE(manager.SetParamRange(1, 0, 0, 2));
    EXPECT_EQ(manager.Find(1)->params[0].minimum, 0.0f);
    EXPECT_EQ(manager.Find(1)->params[0].maximum, 2.0f);
    EXPECT_EQ(manager.Find(1)->params[0].name, "eLogLevel");

    EXPECT_FALSE(manager.SetParamRange(1, 1, 0, 9));   // no second parameter
    EXPECT_FALSE(manager.SetParamRange(1001, 0, 0, 9)); // no parameters at all
    EXPECT_FALSE(manager.SetParamRange(99, 0, 0, 9));   // no such command
    // Still 2 from the successful call: the rejected ones, which asked for 9, changed nothing.
    EXPECT_EQ(manager.Find(1)->params[0].maximum, 2.0f);
}

// ---- products ----------------------------------------------------------------

TEST(ProdManagerTest, FindsProductsByNumber)
{
    TestProdManager manager;
    manager.BuildTable();
    const ProductDef* small = manager.Find(12);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->key, "Prd_Small");
    EXPECT_EQ(small->FullWidth, 1024);
    EXPECT_EQ(small->DummyRight, 4);
    // Compared as a set, so the order and repetition of the modes in the catalogue play no part.
    EXPECT_EQ(small->binningModes, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(manager.Find(11)->BitDepth, 14);
    EXPECT_EQ(manager.Find(13), nullptr);

    std::vector<int32_t> numbers;
    // The products are walked in ascending number order, and the exact list rules out any extra
    // row.
    for (const auto& [number, row] : manager.Products()) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<int32_t>{11, 12}));
}

} // namespace
