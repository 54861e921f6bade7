// The id header holds exactly the catalogue's rows: one constant per
// attribute, command, event and enumeration item, named as its key and equal
// to its number. A renumbered row, a row without its constant and a constant
// without its row fail here.
#include "catalogue/AttrCatalogue.h"
#include "catalogue/CatalogueIds.h"
#include "catalogue/CommandCatalogue.h"
#include "catalogue/EnumCatalogue.h"
#include "framework/events/EventCatalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

using IdMap = std::map<std::string, int32_t>;

// Every constant the header declares, read from its text (a line that is
// commented out does not count), so that a constant without a row is
// caught too.
IdMap HeaderIds()
{
    std::ifstream in(FPD_CATALOGUE_IDS_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    const std::regex constant(R"((^|\n)inline constexpr int32_t (\w+) = (-?\d+);)");
    IdMap ids;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), constant); it != std::sregex_iterator(); ++it)
        ids[(*it)[2].str()] = std::stoi((*it)[3].str());
    return ids;
}

/// The rows by key; `rows` counts them.
IdMap CatalogueIds(size_t& rows)
{
    IdMap ids;
    rows = 0;
    const auto add = [&](const char* key, int32_t number) {
        ids[key] = number;
        ++rows;
    };
    for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue()) add(row.key, row.id);
    for (const catalogue::CommandRow& row : catalogue::CommandRows()) add(row.key, row.id);
    for (const EventRow& row : EventRows()) add(row.name, row.id);
    for (const catalogue::EnumRow& row : catalogue::EnumRows())
        for (const catalogue::EnumItemRow& item : row.items) add(item.name, item.value);
    return ids;
}

TEST(CatalogueIds, HeaderHoldsExactlyTheCatalogueRows)
{
    const IdMap header = HeaderIds();
    size_t rows = 0;
    const IdMap catalogue = CatalogueIds(rows);
    // Keys are unique across the four catalogues, so each row has a name of its own.
    EXPECT_EQ(catalogue.size(), rows);
    for (const auto& [key, number] : catalogue) {
        const auto found = header.find(key);
        if (found == header.end())
            ADD_FAILURE() << "missing: inline constexpr int32_t " << key << " = " << number << ";";
        else
            EXPECT_EQ(found->second, number) << key;
    }
    for (const auto& [name, number] : header)
        EXPECT_TRUE(catalogue.count(name) == 1) << "no catalogue row for " << name << " = " << number;
}

TEST(CatalogueIds, TextReadIsTheCompiledHeader)
{
    // The test reads the header it compiles: a few constants of each kind.
    const IdMap header = HeaderIds();
    EXPECT_EQ(header.at("Attr_UROM_TriggerMode"), ids::Attr_UROM_TriggerMode);
    EXPECT_EQ(header.at("Cfg_ProductNo"), ids::Cfg_ProductNo);
    EXPECT_EQ(header.at("Cmd_StartAcq"), ids::Cmd_StartAcq);
    EXPECT_EQ(header.at("Evt_ImageAbandoned"), ids::Evt_ImageAbandoned);
    EXPECT_EQ(header.at("Enm_CorrectOp_SW_VirtualGrid"), ids::Enm_CorrectOp_SW_VirtualGrid);
}

} // namespace
