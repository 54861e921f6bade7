// The five catalogue managers built from the real rows: every entry answers
// its look-up, texts are stored in the form readers receive them, each build
// is a private copy of the constant rows, and the attribute manager turns a
// value change into one change event.
#include "catalogue/AttrCatalogue.h"
#include "catalogue/CommandCatalogue.h"
#include "catalogue/EnumCatalogue.h"
#include "catalogue/ErrorCatalogue.h"
#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdCmdManager.h"
#include "catalogue/FpdEnumManager.h"
#include "catalogue/FpdErrorManager.h"
#include "catalogue/FpdProdManager.h"
#include "catalogue/ProductCatalogue.h"
#include "testing/ChangeRecorder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds the stored form of a quoted text from the plain text in a row. Nothing inside is escaped,
// and an empty text becomes the two characters "" rather than staying empty.
std::string InQuotes(const std::string& text) { return "\"" + text + "\""; }

// ---------------------------------------------------------------- whole-catalogue checks

void ExpectAttributesMatchRows(const CFpdAttrManager& manager)
{
    const CAttrManager::AttrTable& table = manager.Attrs.Get();
    // The table is indexed by attribute id, so its length is the id space and not the number of
    // attributes. ASSERT leaves just this helper when it fails; the calling test carries on.
    ASSERT_EQ(table.size(), 6000u);
    std::size_t filled = 0;
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (table[index] == nullptr) continue;
        ++filled;
        // An attribute placed in the wrong slot would still be counted as filled, so its own id is
        // compared with the index.
        EXPECT_EQ(table[index]->ID.Get(), static_cast<int32_t>(index));
    }
    // Counting filled slots catches an attribute that has no row behind it, which the loop over
    // the rows below could not notice.
    EXPECT_EQ(filled, 693u);

    for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue()) {
        // Adds the row key to the message of a failure inside this pass of the loop; without it a
        // failed field would not say which attribute it belongs to.
        SCOPED_TRACE(row.key);
        const CAttr* attr = manager.Find(row.id);
        ASSERT_NE(attr, nullptr);
        // Pointers are compared, so the look-up by key must lead to the same object as the look-up
        // by id, not to an equal second one.
        EXPECT_EQ(manager.FindByKey(row.key), attr);
        EXPECT_EQ(attr->Type.Get(), row.kind);
        EXPECT_EQ(attr->DataType.Get(), row.dataType);
        EXPECT_EQ(attr->Access.Get(), row.access);
        EXPECT_EQ(attr->Scale.Get(), row.scale);
        EXPECT_EQ(attr->Precision.Get(), row.precision);
        EXPECT_EQ(attr->EditorKind.Get(), row.editorKind);
        // Limits are compared exactly, without tolerance: the manager must hold the number of the
        // row, not one rounded on the way.
        EXPECT_EQ(attr->Min.Get(), row.minimum);
        EXPECT_EQ(attr->Max.Get(), row.maximum);
        EXPECT_EQ(attr->Default.Get(), row.defaultValue);
        EXPECT_EQ(attr->Category.Get(), row.category);
        EXPECT_EQ(attr->Key.Get(), row.key);
        EXPECT_EQ(attr->DisplayName.Get(), row.displayName);
        EXPECT_EQ(attr->Description.Get(), row.description);
        EXPECT_EQ(attr->Unit.Get(), row.unit);
        EXPECT_EQ(attr->EnumName.Get(), row.enumName);
    }
}

// The manager must have been built before it is passed in. The fixed totals catch lists or items
// lost from the rows and the manager alike, where comparing one with the other would still agree.
void ExpectEnumerationsMatchRows(const CFpdEnumManager& manager)
{
    EXPECT_EQ(manager.Enums().size(), 46u);
    std::size_t items = 0;
    for (const catalogue::EnumRow& row : catalogue::EnumRows()) {
        SCOPED_TRACE(row.key);
        const CEnumManager::ItemList* list = manager.GetItems(row.key);
        ASSERT_NE(list, nullptr);
        // The size must match before the loop starts, since the same index is used on both lists.
        // Comparing by index also makes the order of the items part of the check.
        ASSERT_EQ(list->size(), row.items.size());
        for (std::size_t i = 0; i < list->size(); ++i) {
            EXPECT_EQ((*list)[i].value, row.items[i].value);
            EXPECT_EQ((*list)[i].name, row.items[i].name);
            // Of the two item texts the description alone is stored with quotes, so the name above
            // is compared as it stands.
            EXPECT_EQ((*list)[i].description, InQuotes(row.items[i].description));
        }
        items += list->size();
    }
    EXPECT_EQ(items, 417u);
}

// Needs a built manager. The size check covers codes the rows do not have, the loop covers codes
// the manager lacks.
void ExpectErrorsMatchRows(const CFpdErrorManager& manager)
{
    EXPECT_EQ(manager.Errors().size(), 118u);
    for (const catalogue::ErrorRow& row : catalogue::ErrorRows()) {
        SCOPED_TRACE(row.code);
        const ErrorDef* error = manager.Find(row.code);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, row.code);
        // Both error texts go through the quoting, so a row with an empty hint is expected to give
        // a hint of two quote characters.
        EXPECT_EQ(error->message, InQuotes(row.message));
        EXPECT_EQ(error->hint, InQuotes(row.hint));
    }
}

// Walks the manager's commands and the rows side by side instead of looking up each row, which
// checks the listing order as well as the contents. The manager must have been built.
void ExpectCommandsMatchRows(const CFpdCmdManager& manager)
{
    // Both sizes are asserted, not just expected, because the loop below advances index once per
    // command and would otherwise read beyond the last row.
    ASSERT_EQ(manager.Count(), 112);
    auto rows = catalogue::CommandRows();
    ASSERT_EQ(rows.size(), 112u);
    std::size_t index = 0;
    // The manager lists in ascending id order; so do the rows.
    for (const auto& [id, command] : manager.Commands()) {
        const catalogue::CommandRow& row = rows[index++];
        SCOPED_TRACE(row.key);
        // The id is held twice, as the key of the table and inside the command, and the two must
        // agree.
        EXPECT_EQ(id, row.id);
        EXPECT_EQ(command.id, row.id);
        EXPECT_EQ(command.name, row.key);
        // The loop binds by reference, so this address is that of the stored command. Find has to
        // return that very element; a copy would fail here.
        EXPECT_EQ(manager.Find(row.id), &command);
        EXPECT_EQ(manager.GetCmdName(row.id), row.key);
        ASSERT_EQ(command.params.size(), row.params.size());
        for (std::size_t i = 0; i < row.params.size(); ++i) {
            const CommandParamDef& param = command.params[i];
            const catalogue::CommandParamRow& expected = row.params[i];
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(param.type, expected.type);
            EXPECT_EQ(param.pointerFlag, expected.pointerFlag);
            // The rows carry no flag of their own; it follows from the enumeration name.
            // "Enm_Switch" gives 1 and an empty name gives 0, so a row without an enumeration
            // needs an empty string, not a null pointer.
            EXPECT_EQ(param.enumFlag, expected.enumeration[0] != '\0' ? 1 : 0);
            EXPECT_EQ(param.minimum, expected.minimum);
            EXPECT_EQ(param.maximum, expected.maximum);
            EXPECT_EQ(param.name, expected.name);
            EXPECT_EQ(param.enumName, expected.enumeration);
            EXPECT_EQ(param.editorKind, expected.editorKind);
        }
    }
}

// Compares the products field by field after the manager was built. Numbers are taken over as they
// are, and the key and model are stored without added quotes.
void ExpectProductsMatchRows(const CFpdProdManager& manager)
{
    EXPECT_EQ(manager.Products().size(), 82u);
    for (const catalogue::ProductRow& row : catalogue::ProductRows()) {
        SCOPED_TRACE(row.prodNo);
        const ProductDef* product = manager.Find(row.prodNo);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->prodNo, row.prodNo);
        EXPECT_EQ(product->key, row.key);
        EXPECT_EQ(product->model, row.model);
        EXPECT_EQ(product->FullWidth, row.FullWidth);
        EXPECT_EQ(product->FullHeight, row.FullHeight);
        EXPECT_EQ(product->DummyTop, row.DummyTop);
        EXPECT_EQ(product->DummyBottom, row.DummyBottom);
        EXPECT_EQ(product->DummyLeft, row.DummyLeft);
        EXPECT_EQ(product->DummyRight, row.DummyRight);
        EXPECT_EQ(product->AfeChSize, row.AfeChSize);
        EXPECT_EQ(product->GateSize, row.GateSize);
        EXPECT_EQ(product->GateEdge, row.GateEdge);
        EXPECT_EQ(product->PixelSize, row.PixelSize);
        EXPECT_EQ(product->BitDepth, row.BitDepth);
        EXPECT_EQ(product->DataBytesPerPacket, row.DataBytesPerPacket);
        EXPECT_EQ(product->TotalPacketNumber, row.TotalPacketNumber);
        EXPECT_EQ(product->ReXferMode, row.ReXferMode);
        EXPECT_EQ(product->DriveMode, row.DriveMode);
        // Each list is kept in a local so that begin and end below come from the same object.
        auto binning = row.binning.Values();
        auto zoom = row.zoom.Values();
        // The product holds its modes as a set, so the order of the values in the row and any
        // repeats do not count.
        EXPECT_EQ(product->binningModes, std::set<int32_t>(binning.begin(), binning.end()));
        EXPECT_EQ(product->zoomModes, std::set<int32_t>(zoom.begin(), zoom.end()));
    }
}

// ---------------------------------------------------------------- look-ups of every entry

TEST(CatalogueManagersTest, AttributeManagerHoldsEveryDefinitionAtItsId)
{
    // There is no BuildTable call here: this manager has its table once it is constructed, while
    // the other four are built explicitly in their tests.
    CFpdAttrManager manager;
    ExpectAttributesMatchRows(manager);
    EXPECT_EQ(manager.Count(), 693);
}

TEST(CatalogueManagersTest, EnumerationManagerHoldsEveryEnumerationWithItsItemsInOrder)
{
    CFpdEnumManager manager;
    manager.BuildTable();
    ExpectEnumerationsMatchRows(manager);
}

TEST(CatalogueManagersTest, ErrorManagerHoldsEveryCode)
{
    CFpdErrorManager manager;
    manager.BuildTable();
    ExpectErrorsMatchRows(manager);
}

TEST(CatalogueManagersTest, CommandManagerListsEveryCommandInAscendingIdOrder)
{
    CFpdCmdManager manager;
    manager.BuildTable();
    ExpectCommandsMatchRows(manager);
}

TEST(CatalogueManagersTest, ProductManagerHoldsEveryProduct)
{
    CFpdProdManager manager;
    manager.BuildTable();
    ExpectProductsMatchRows(manager);
}

// ---------------------------------------------------------------- hand-checked entries

TEST(CatalogueManagersTest, AttributesStartAtTheirInitialValuesWithPlainTexts)
{
    CFpdAttrManager manager;
    // From here on the expected values are written out instead of read from the rows, so a wrong
    // row is noticed too.
    const CAttr* logLevel = manager.Find(7);
    ASSERT_NE(logLevel, nullptr);
    EXPECT_EQ(logLevel->Key.Get(), "Cfg_LogLevel");
    EXPECT_EQ(logLevel->DisplayName.Get(), "Log Level"); // attribute texts carry no quotes
    EXPECT_EQ(logLevel->EnumName.Get(), "Enm_LogLevel");
    // The current value of a new attribute comes from its default: nothing has been set yet, and
    // GetInt already gives 1.
    EXPECT_EQ(logLevel->GetInt(), 1);
    EXPECT_EQ(manager.FindByKey("Cfg_HostIP")->GetString(), "0.0.0.0");
    EXPECT_EQ(manager.FindByKey("Cfg_ConnImp")->GetString(), "C:\\placeholder");
    EXPECT_EQ(manager.FindByKey("Cfg_SN")->GetString(), "");
    EXPECT_EQ(manager.FindByKey("Cfg_ProtocolEdition")->GetInt(), 4);
    EXPECT_EQ(manager.FindByKey("Cfg_PleoraPacketSize")->GetInt(), 0); // below its minimum 72: no range test
    EXPECT_EQ(manager.FindByKey("Attr_Width")->ID.Get(), 5007);
    // These ids lie within the table, with 0 and 5999 as its two ends, but their slots are empty.
    // Find answers such an id with null.
    for (int32_t id : {0, 9, 116, 2024, 2509, 3107, 4033, 5299, 5999}) EXPECT_EQ(manager.Find(id), nullptr) << id;
    // Keys are matched with their exact case: this one differs from "Cfg_LogLevel" in its capitals
    // alone and is not found.
    EXPECT_EQ(manager.FindByKey("cfg_loglevel"), nullptr);
}

TEST(CatalogueManagersTest, ErrorTextsAreStoredInQuotes)
{
    CFpdErrorManager manager;
    manager.BuildTable();
    const ErrorDef* ok = manager.Find(0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->message, "\"OK\"");
    // Two letters and two quotes make four characters, so the quotes are part of the stored text
    // and not added on output.
    EXPECT_EQ(ok->message.size(), 4u);
    EXPECT_EQ(ok->hint, "\"\"");

    const ErrorDef* restart = manager.Find(39);
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->hint, "\"Restart FPD power to resolve this problem\"");
    EXPECT_EQ(manager.Find(3010)->message,
              "\"Image not fit for template generation because of partial exposure\"");

    // A missing hint is stored as two quotes and is therefore not an empty string. Counting with
    // empty() would count all the errors, so the text is compared with the quoted form.
    int withHint = 0;
    for (const auto& [code, error] : manager.Errors())
        if (error.hint != "\"\"") ++withHint;
    EXPECT_EQ(withHint, 3);
    // Codes that lie in gaps between the known ones, and a negative one, must give null and not a
    // neighbouring entry.
    for (int32_t code : {-1, 47, 1000, 1030, 1057, 1107, 2008, 3011}) EXPECT_EQ(manager.Find(code), nullptr) << code;
}

TEST(CatalogueManagersTest, EnumerationDescriptionsAreQuotedAndItemNamesAreNot)
{
    CFpdEnumManager manager;
    manager.BuildTable();
    const CEnumManager::ItemList* binning = manager.GetItems("Enm_Binning");
    ASSERT_NE(binning, nullptr);
    std::vector<int32_t> values;
    for (const EnumItemDef& item : *binning) values.push_back(item.value);
    // The values need not be consecutive: 129 follows 3 directly. An item's place in the list
    // therefore cannot be used as its value.
    EXPECT_EQ(values, (std::vector<int32_t>{0, 1, 2, 3, 129}));
    EXPECT_EQ(binning->front().name, "Enm_Binning_Null");
    EXPECT_EQ(binning->front().description, "\"No binning\"");
    EXPECT_EQ(manager.GetItems("Enm_LogLevel")->front().description, "\"\"");

    std::string name;
    // The result says whether an item was found and the name is delivered through the pointer, so
    // a caller must look at the result before using the name.
    EXPECT_TRUE(manager.GetItemName("Enm_DetectorState", 1, &name));
    EXPECT_EQ(name, "Enm_State_Ready");
    EXPECT_FALSE(manager.GetItemName("Enm_FileTypes", 3, &name));
    EXPECT_EQ(manager.GetItems("enm_binning"), nullptr);
}

TEST(CatalogueManagersTest, ProductTypesFollowTheProductManagerInBuildOrder)
{
    CFpdEnumManager enums;
    enums.BuildTable();
    CFpdProdManager products;
    products.BuildTable();

    const CEnumManager::ItemList* types = enums.GetItems("Enm_ProdType");
    ASSERT_NE(types, nullptr);
    auto rows = catalogue::ProductRows();
    // Equal sizes are needed first, because the loop uses one index for the items and the product
    // rows.
    ASSERT_EQ(types->size(), rows.size());
    for (std::size_t i = 0; i < types->size(); ++i) {
        const EnumItemDef& item = (*types)[i];
        EXPECT_EQ(item.value, rows[i].prodNo);
        const ProductDef* product = products.Find(item.value);
        ASSERT_NE(product, nullptr) << item.value;
        // The names nest: a model M has the key "Prd_M" and the item name "Enm_Prd_M". Together
        // with the check of the key below, this ties all three texts to the model.
        EXPECT_EQ(item.name, "Enm_" + product->key);
        EXPECT_EQ(item.description, InQuotes(product->model)); // quoted in the enumeration only
        EXPECT_EQ(product->key, "Prd_" + product->model);
    }
    EXPECT_EQ(types->front().value, 11);
    EXPECT_EQ(types->back().value, 171);
}

TEST(CatalogueManagersTest, CommandsKeepTheirParametersInCallOrder)
{
    CFpdCmdManager manager;
    manager.BuildTable();
    // The commands are kept sorted by id, so the first and last elements give the lowest and the
    // highest id.
    EXPECT_EQ(manager.Commands().begin()->first, 1);
    EXPECT_EQ(manager.Commands().rbegin()->first, 10001);
    for (int32_t id : {0, 9, 1000, 3003, 3011, 4007}) EXPECT_EQ(manager.Find(id), nullptr) << id;

    const CommandDef* stitching = manager.Find(1017);
    ASSERT_NE(stitching, nullptr);
    EXPECT_EQ(stitching->name, "Cmd_EnterStitchingFlow");
    std::vector<std::string> names;
    for (const CommandParamDef& param : stitching->params) names.push_back(param.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"nTimeOut", "nMemoryAllocByCycles", "bPreviewEnable", "bStorage", "nOffsetMode"}));
    EXPECT_EQ(stitching->params[0].maximum, 2147459968.0f);
    EXPECT_EQ(stitching->params[2].enumName, "Enm_Switch");
    // The flag goes with the enumeration: the third parameter names one and has flag 1, the fifth
    // names none and has flag 0.
    EXPECT_EQ(stitching->params[2].enumFlag, 1);
    EXPECT_EQ(stitching->params[2].editorKind, 2);
    EXPECT_EQ(stitching->params[4].enumFlag, 0);

    const CommandDef* readVtMap = manager.Find(2005);
    ASSERT_NE(readVtMap, nullptr);
    ASSERT_EQ(readVtMap->params.size(), 1u);
    EXPECT_EQ(readVtMap->params[0].name, "pOutBuf");
    EXPECT_EQ(readVtMap->params[0].pointerFlag, 1);
    EXPECT_EQ(readVtMap->params[0].maximum, 2048.0f);
}

TEST(CatalogueManagersTest, ProductsKeepTheirModeSets)
{
    CFpdProdManager manager;
    manager.BuildTable();
    const ProductDef* p48 = manager.Find(48);
    ASSERT_NE(p48, nullptr);
    EXPECT_EQ(p48->binningModes, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(p48->zoomModes, (std::set<int32_t>{0, 9, 11}));
    // A product without zoom modes is still found and has an empty set, which differs from the set
    // {0}.
    EXPECT_TRUE(manager.Find(47)->zoomModes.empty());
    EXPECT_EQ(manager.Find(64)->binningModes, (std::set<int32_t>{0, 1, 129}));
    EXPECT_EQ(manager.Find(53)->TotalPacketNumber, 4267); // stored as given, not width x height / packet size
    for (int32_t prodNo : {0, 2, 172}) EXPECT_EQ(manager.Find(prodNo), nullptr) << prodNo;
}

// ---------------------------------------------------------------- each build is a copy

TEST(CatalogueManagersTest, ASecondBuildGivesTheSameCatalogueAfterTheFirstWasChanged)
{
    // The first pair of managers is changed before the second set is built. If changes reached
    // data that both share, the second set would show them.
    CFpdAttrManager firstAttrs;
    CFpdCmdManager firstCommands;
    firstCommands.BuildTable();
    // What a detector object changes in its own copy: values and ranges.
    firstAttrs.Find(7)->SetRange(1, 3);
    firstAttrs.Find(7)->SetInt(3);
    firstAttrs.FindByKey("Cfg_HostIP")->SetString("10.0.0.2");
    // The arguments are command id, position of the parameter counted from zero, and the new
    // minimum and maximum.
    ASSERT_TRUE(firstCommands.SetParamRange(1017, 0, 5, 6));
    // Makes sure that the changes took effect; otherwise the comparisons below would pass without
    // showing anything.
    ASSERT_EQ(firstAttrs.Find(7)->Max.Get(), 3.0);
    ASSERT_EQ(firstCommands.Find(1017)->params[0].maximum, 6.0f);

    CFpdAttrManager secondAttrs;
    CFpdCmdManager secondCommands;
    secondCommands.BuildTable();
    CFpdEnumManager secondEnums;
    secondEnums.BuildTable();
    CFpdErrorManager secondErrors;
    secondErrors.BuildTable();
    CFpdProdManager secondProducts;
    secondProducts.BuildTable();

    ExpectAttributesMatchRows(secondAttrs);
    ExpectCommandsMatchRows(secondCommands);
    ExpectEnumerationsMatchRows(secondEnums);
    ExpectErrorsMatchRows(secondErrors);
    ExpectProductsMatchRows(secondProducts);
    // These literals do not depend on the rows. They would also expose a change that had reached
    // the rows themselves, where comparing manager and rows would still agree.
    EXPECT_EQ(secondAttrs.Find(7)->GetInt(), 1);
    EXPECT_EQ(secondAttrs.FindByKey("Cfg_HostIP")->GetString(), "0.0.0.0");
    // The separation holds the other way round as well: building the second set must not reset the
    // first.
    EXPECT_EQ(firstAttrs.Find(7)->GetInt(), 3);
}

TEST(CatalogueManagersTest, RebuildingAKeyedTableLeavesTheSameCatalogue)
{
    CFpdCmdManager commands;
    commands.BuildTable();
    ASSERT_TRUE(commands.SetParamRange(1, 0, 2, 3));
    // The second build has to replace what is there. It must undo the range set above, and
    // parameters appended to the old ones would fail the size check of each command that has some.
    commands.BuildTable();
    ExpectCommandsMatchRows(commands);

    CFpdErrorManager errors;
    errors.BuildTable();
    errors.BuildTable();
    ExpectErrorsMatchRows(errors);

    CFpdProdManager products;
    products.BuildTable();
    products.BuildTable();
    ExpectProductsMatchRows(products);

    CFpdEnumManager enums;
    // Item lists are the sensitive part of building twice: if the items were added to the existing
    // lists, the total would be 834 instead of 417.
    enums.BuildTable();
    enums.BuildTable();
    ExpectEnumerationsMatchRows(enums);
}

// ---------------------------------------------------------------- change event

TEST(CatalogueManagersTest, EveryKeyedAttributeReportsItsChangesToItsOwnManager)
{
    // Two managers are needed because the callback function is the same for both; the user data is
    // what tells them apart.
    CFpdAttrManager manager;
    CFpdAttrManager other;
    for (const CAttr* attr : manager.Attrs.Get()) {
        // Unused ids are null slots in the table, so they have to be passed over before the
        // attribute is read.
        if (attr == nullptr) continue;
        EXPECT_EQ(attr->GetChangeCallback(), &CAttrManager::OnAttrChanged) << attr->Key.Get();
        EXPECT_EQ(attr->GetChangeUserData(), &manager) << attr->Key.Get();
    }
    EXPECT_EQ(other.Find(7)->GetChangeUserData(), &other);
}

TEST(CatalogueManagersTest, SetIntOnTheLogLevelRaisesTheChangeEventOnce)
{
    CFpdAttrManager manager;
    CAttr* logLevel = manager.Find(7);
    ASSERT_NE(logLevel, nullptr);
    logLevel->SetInt(2); // no handler yet: reaches nobody

    ChangeRecorder recorder;
    manager.ChangeEvent.Get().Add(&recorder);
    logLevel->SetInt(3);
    // Asserted because the entry is read next. The value went from 2 to 3, which is one change and
    // so one event.
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].eventId, 0);
    EXPECT_EQ(recorder.seen[0].code, 0);
    // The sender is the attribute that changed, not the manager through which the handler was
    // registered.
    EXPECT_EQ(recorder.seen[0].sender, logLevel);

    logLevel->SetInt(3); // the same value again raises nothing
    EXPECT_EQ(recorder.seen.size(), 1u);
    // The event was given the address of the recorder. Being declared later, the recorder is
    // destroyed before the manager, so it is taken out while it still exists.
    manager.ChangeEvent.Get().Remove(&recorder);
}

} // namespace
