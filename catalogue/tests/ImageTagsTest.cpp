// The named image property ids of the public header are exactly the items of
// Enm_ImageTag, by name and value.
#include "catalogue/EnumCatalogue.h"
#include "fpd/FpdImageTag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Every constant the header declares, read from its text: suffix -> value.
std::map<std::string, int32_t> HeaderTags()
{
    std::ifstream in(FPD_IMAGE_TAG_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    const std::regex constant(R"(inline constexpr int32_t kImageTag(\w+) = (\d+);)");
    std::map<std::string, int32_t> tags;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), constant); it != std::sregex_iterator(); ++it)
        tags[(*it)[1].str()] = std::stoi((*it)[2].str());
    return tags;
}

TEST(ImageTags, HeaderHoldsExactlyTheEnumerationItems)
{
    std::map<std::string, int32_t> catalogue;
    for (const catalogue::EnumRow& row : catalogue::EnumRows()) {
        if (std::strcmp(row.key, "Enm_ImageTag") != 0) continue;
        for (const catalogue::EnumItemRow& item : row.items)
            catalogue[std::string(item.name).substr(std::strlen("Enm_ImageTag_"))] = item.value;
    }
    EXPECT_EQ(catalogue.size(), 55u);
    EXPECT_EQ(HeaderTags(), catalogue);
}

TEST(ImageTags, TiffTagsKeepTheirNumbers)
{
    EXPECT_EQ(fpd::kImageTagWidth, 256);
    EXPECT_EQ(fpd::kImageTagHeight, 257);
    EXPECT_EQ(fpd::kImageTagBitsPerSample, 258);
    EXPECT_EQ(fpd::kImageTagMaker, 271);
    EXPECT_EQ(fpd::kImageTagModel, 272);
    EXPECT_EQ(fpd::kImageTagDateTime, 306);
    EXPECT_EQ(fpd::kImageTagCorrectFlag, 32780);
}

} // namespace
