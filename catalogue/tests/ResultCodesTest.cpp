// The named result codes of the public header are exactly the error
// catalogue's codes: a renumbered or forgotten constant fails here.
#include "catalogue/ErrorCatalogue.h"
#include "fpd/FpdResult.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Every constant the header declares, read from its text, so that a constant
// added there without a catalogue row is caught too.
std::set<int32_t> HeaderCodes()
{
    std::ifstream in(FPD_RESULT_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    const std::regex constant(R"(inline constexpr int32_t (k\w+) = (\d+);)");
    std::set<int32_t> codes;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), constant); it != std::sregex_iterator(); ++it)
        codes.insert(std::stoi((*it)[2].str()));
    return codes;
}

TEST(ResultCodes, HeaderHoldsExactlyTheCatalogueCodes)
{
    std::set<int32_t> catalogue;
    for (const catalogue::ErrorRow& row : catalogue::ErrorRows())
        catalogue.insert(row.code);
    const std::set<int32_t> header = HeaderCodes();
    EXPECT_EQ(header.size(), 118u);
    EXPECT_EQ(header, catalogue);
}

TEST(ResultCodes, NamesCarryTheOverviewNumbers)
{
    EXPECT_EQ(fpd::kOk, 0);
    EXPECT_EQ(fpd::kPending, 1);
    EXPECT_EQ(fpd::kStateError, 5);
    EXPECT_EQ(fpd::kNotFound, 7);
    EXPECT_EQ(fpd::kNotPermitted, 8);
    EXPECT_EQ(fpd::kLoadLibraryFailed, 9);
    EXPECT_EQ(fpd::kCreateInstanceFailed, 10);
    EXPECT_EQ(fpd::kOpenFileFailed, 11);
    EXPECT_EQ(fpd::kConfigFileNotExist, 13);
    EXPECT_EQ(fpd::kInvalidParamCount, 18);
    EXPECT_EQ(fpd::kInvalidParamType, 19);
    EXPECT_EQ(fpd::kInvalidParamValue, 20);
    EXPECT_EQ(fpd::kTaskTimeout, 22);
    EXPECT_EQ(fpd::kDetGeneralError, 1001);
    EXPECT_EQ(fpd::kFtpLoginFailed, 2001);
    EXPECT_EQ(fpd::kCaliGeneralError, 3001);
}

} // namespace
