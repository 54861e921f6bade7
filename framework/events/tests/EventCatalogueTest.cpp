/*
 * Checks the event catalogue at two levels: the raw rows from EventRows(), and the lookup table
 * that CFpdEventManager builds from them in its constructor. The row tests pin the count, order,
 * ID ranges and levels. The table tests then compare entries with hand-written expectations and
 * with the rows themselves, the stored text differing from a row's text by the quote added at each
 * end. No event is fired and no callback is set, so each test stands alone.
 */
#include "framework/events/EventCatalogue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "framework/events/FpdEventManager.h"

namespace {

// Searches the rows directly, so a row can be checked without the manager's map. The returned
// pointer is used after the loop, which relies on EventRows() giving a view of lasting rows rather
// than a temporary container.
const EventRow* FindRow(int32_t id)
{
    for (const EventRow& row : EventRows())
        if (row.id == id) return &row;
    return nullptr;
}

TEST(EventCatalogueTest, HoldsFortyTwoNamedEventsInAscendingOrderWithLevelsZeroToTwo)
{
    const auto rows = EventRows();
    ASSERT_EQ(rows.size(), 42u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const EventRow& row = rows[i];
        if (i > 0) {
            // Strictly less, so a repeated ID fails here as well as one out of order.
            EXPECT_LT(rows[i - 1].id, row.id) << "after event " << rows[i - 1].id;
        }
        EXPECT_TRUE(row.level >= 0 && row.level <= 2) << "event " << row.id;
        EXPECT_TRUE(std::string_view(row.name).starts_with("Evt_")) << "event " << row.id;
        // The second member of insert's result is false when the name is already in the set.
        EXPECT_TRUE(names.insert(row.name).second) << "name " << row.name << " twice";
        const std::string_view text(row.text);
        // Has to stop the test, because front() on an empty view is undefined.
        ASSERT_FALSE(text.empty()) << "event " << row.id;
        // The enclosing quotes are added by the table build, not stored here.
        EXPECT_NE(text.front(), '"') << "event " << row.id;
    }
}

// Every ID inside the three ranges is an event except 1007 and 1015, and
// nothing outside them is.
TEST(EventCatalogueTest, IdsFillTheirRangesExceptTwoGaps)
{
    struct Range {
        int32_t first;
        int32_t last;
    };
    // Counts the IDs that should exist: 17 + 19 + 8 = 44, less the two gaps, gives 42. With every
    // one of them found and IDs unique, an equal row count leaves no room for a row outside the
    // ranges.
    std::size_t expected = 0;
    for (const Range& range : {Range{1, 17}, Range{1001, 1019}, Range{2001, 2008}})
        for (int32_t id = range.first; id <= range.last; ++id) {
            if (id == 1007 || id == 1015) continue;
            EXPECT_NE(FindRow(id), nullptr) << "event " << id << " missing";
            ++expected;
        }
    EXPECT_EQ(expected, EventRows().size());
    // Probes the values just outside each range and the two gaps.
    for (int32_t absent : {-1, 0, 18, 1000, 1007, 1015, 1020, 2000, 2009})
        EXPECT_EQ(FindRow(absent), nullptr) << "event " << absent;
}

TEST(EventCatalogueTest, OnlyGeneralErrorTaskFailedAndCommFailedAreErrors)
{
    std::set<int32_t> errors, warnings;
    for (const EventRow& row : EventRows()) {
        if (row.level == 2) errors.insert(row.id);
        if (row.level == 1) warnings.insert(row.id);
    }
    // Whole sets are compared, so an extra error or warning fails just as a missing one does.
    EXPECT_EQ(errors, (std::set<int32_t>{3, 5, 2002}));
    EXPECT_EQ(warnings, (std::set<int32_t>{2, 6, 1003, 1009, 1010, 1011, 2003, 2004, 2005, 2006, 2007}));
}

// Rows checked by hand against the catalogue, as the event table stores them
// (with the enclosing quotes).
struct StoredEvent {
    int32_t id;
    const char* name;
    int32_t level;
    const char* storedText;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name and ID for a
// parameter instead of its raw bytes.
void PrintTo(const StoredEvent& e, std::ostream* os) { *os << e.name << " (" << e.id << ")"; }

class EventTableTextTest : public testing::TestWithParam<StoredEvent> {};

TEST_P(EventTableTextTest, TableEntryHasTheCatalogueLevelAndQuotedText)
{
    const StoredEvent& want = GetParam();
    CFpdEventManager manager;
    const EventDef* def = manager.FindEvent(want.id);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->id, want.id);
    EXPECT_EQ(def->level, want.level);
    EXPECT_EQ(def->text, want.storedText);
    const EventRow* row = FindRow(want.id);
    ASSERT_NE(row, nullptr);
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(row->name, want.name);
}

// Texts must match character for character, unusual spellings included, so a spelling changed only
// here or only in the catalogue fails. Event 1018's own text ends in a quote, so its stored form
// ends in two. The lambda names each case after its event, which needs names that are unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    HandChecked, EventTableTextTest,
    testing::Values(
        StoredEvent{1, "Evt_GeneralInfo", 0, "\"General Info\""},
        StoredEvent{4, "Evt_TaskSucceed", 0, "\"Task succeed\""},
        StoredEvent{5, "Evt_TaskFailed", 2, "\"Task failed\""},
        StoredEvent{6, "Evt_TaskCanceled", 1, "\"Task been canceled\""},
        StoredEvent{7, "Evt_TaskStartedByDetector", 0,
                    "\"Task is started which is not emitted by user command, outer or AED image acquiring will "
                    "trigger this event.\""},
        StoredEvent{17, "Evt_TransactionAborted", 0, "\"Notify that current transaction was aborted\""},
        StoredEvent{1001, "Evt_Image", 0, "\"Image received\""},
        StoredEvent{1002, "Evt_PreviewImage", 0, "\"Preview image received\""},
        StoredEvent{1003, "Evt_AcqTimeout", 1, "\"Acqusition operation time out(equal: Possiable Image Loss)\""},
        StoredEvent{1008, "Evt_AmassingTime", 0,
                    "\"Pixel base amassing time,typically from previous clear operation to current acquisition\""},
        StoredEvent{1012, "Evt_RetransferredImage", 0,
                    "\"Retransfered image received after break and re-connecting\""},
        StoredEvent{1018, "Evt_RemainImages", 0,
                    "\"Return remain images that haven't been transferred. If all the images have been "
                    "transferred, then nFirstImageID and nFreshImageCount will be \"0\"\""},
        StoredEvent{1019, "Evt_CustomData", 0, "\"Return the customized data while invoking Cmd_ReadCustomData\""},
        StoredEvent{2002, "Evt_CommFailed", 2, "\"Communication failed\""},
        StoredEvent{2007, "Evt_CorrectDataMismatch", 1,
                    "\"The correct data of software and hardware not match, for example:Software defect template "
                    "create time not same as Software defect template create time\""},
        StoredEvent{2008, "Evt_NewDefectPoints", 0,
                    "\"Notify user after new defect map generated if new defect points are found.\""}),
    [](const testing::TestParamInfo<StoredEvent>& info) { return std::string(info.param.name); });

TEST(EventTableTest, TableHoldsEveryRowOnceWithItsTextBetweenQuotes)
{
    CFpdEventManager manager;
    const auto& table = manager.Events();
    // The table is a map filled by ID, so two rows sharing an ID would collapse into one entry and
    // make it smaller than the row list.
    ASSERT_EQ(table.size(), EventRows().size());
    for (const EventRow& row : EventRows()) {
        const EventDef* def = manager.FindEvent(row.id);
        ASSERT_NE(def, nullptr) << row.name;
        EXPECT_EQ(def->id, row.id);
        EXPECT_EQ(def->level, row.level) << row.name;
        EXPECT_EQ(def->text, std::string("\"") + row.text + "\"") << row.name;
    }
    for (const auto& [key, def] : table) EXPECT_EQ(key, def.id);
    for (int32_t absent : {0, 18, 1000, 1007, 1020, 2000, 2009}) EXPECT_EQ(manager.FindEvent(absent), nullptr);
    // "Task been canceled" has 18 characters and "Image received" 14; the two enclosing quotes
    // make 20 and 16.
    EXPECT_EQ(manager.FindEvent(6)->text.size(), 20u);
    EXPECT_EQ(manager.FindEvent(1001)->text.size(), 16u);
}

} // namespace
