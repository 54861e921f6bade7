/*
 * Checks the attribute manager on a small test catalogue: lookup by id and key, ownership of the
 * attributes, and the path of a change. A value write runs the attribute's callback, the static
 * OnAttrChanged with the manager as user data, which raises the manager's change event, where a
 * recorder keeps what arrives. The ownership tests compare a shared count of live attributes with
 * its value at their start.
 */
#include "framework/attributes/AttrManager.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/attributes/tests/TestCatalogue.h"
#include "testing/ChangeRecorder.h"

namespace {

using namespace testcat;

TEST(AttrManagerTest, TableHas6000SlotsWithEachAttributeAtItsId)
{
    TestAttrManager manager;
    const CAttrManager::AttrTable& table = manager.Attrs.Get();
    ASSERT_EQ(table.size(), 6000u);
    int32_t filled = 0;
    for (size_t index = 0; index < table.size(); ++index) {
        if (table[index] == nullptr) continue;
        ++filled;
        EXPECT_EQ(table[index]->ID.Get(), static_cast<int32_t>(index));
    }
    // Counting the filled slots separately shows that no attribute was lost to another with the
    // same id, and that Count() agrees with the table.
    EXPECT_EQ(filled, kAttrCount);
    EXPECT_EQ(manager.Count(), kAttrCount);
}

TEST(AttrManagerTest, TestCatalogueHasEveryDataTypeAndEditorKind)
{
    TestAttrManager manager;
    std::vector<int32_t> dataTypes, editorKinds;
    for (const CAttr* attr : manager.Attrs.Get()) {
        if (attr == nullptr) continue;
        dataTypes.push_back(attr->DataType.Get());
        editorKinds.push_back(attr->EditorKind.Get());
    }
    for (int32_t type : {0, 1, 2, 3, 4}) EXPECT_NE(std::count(dataTypes.begin(), dataTypes.end(), type), 0) << type;
    // Editor kind 5 is left out, so the catalogue need not contain it.
    for (int32_t kind : {0, 1, 2, 3, 4, 6})
        EXPECT_NE(std::count(editorKinds.begin(), editorKinds.end(), kind), 0) << kind;
}

struct IdCase {
    int32_t id;
    bool found;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IdCase; failures then show the id instead of raw bytes.
void PrintTo(const IdCase& c, std::ostream* os) { *os << "id " << c.id; }

class FindByIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(FindByIdTest, LooksUpTheSlotOfTheId)
{
    TestAttrManager manager;
    CAttr* attr = manager.Find(GetParam().id);
    EXPECT_EQ(attr != nullptr, GetParam().found);
    if (attr != nullptr) {
        EXPECT_EQ(attr->ID.Get(), GetParam().id);
    }
}

// Ids 0 and 8 lie inside the table but their slots are empty; -1 and 6000 are the first ids past
// either end, and the int32 limits catch a wrong cast or overflow in the bounds check.
INSTANTIATE_TEST_SUITE_P(Table, FindByIdTest,
                         ::testing::Values(IdCase{kLogLevel, true}, IdCase{kLast, true}, IdCase{kNoKey, true},
                                           IdCase{0, false}, IdCase{8, false}, IdCase{-1, false},
                                           IdCase{6000, false}, IdCase{INT32_MIN, false}, IdCase{INT32_MAX, false}));

TEST(AttrManagerTest, FindByKeyIsExact)
{
    TestAttrManager manager;
    // An ASSERT, because the next line dereferences the result.
    ASSERT_NE(manager.FindByKey("Cfg_HostPort"), nullptr);
    EXPECT_EQ(manager.FindByKey("Cfg_HostPort")->ID.Get(), kHostPort);
    EXPECT_EQ(manager.FindByKey("Attr_Last"), manager.Find(kLast));
    EXPECT_EQ(manager.FindByKey("cfg_hostport"), nullptr);
    EXPECT_EQ(manager.FindByKey("Cfg_Missing"), nullptr);
    EXPECT_EQ(manager.FindByKey(""), nullptr); // the attribute without a key is not in the map
}

TEST(AttrManagerTest, AddAttrRefusesIdsOutsideTheTableAndReplacesADuplicate)
{
    // The count is shared by all tests of the process, so only differences from this value mean
    // anything.
    const int liveBefore = g_liveAttrs;
    {
        TestAttrManager manager;
        // With 6000 slots the highest valid id is 5999. The manager takes ownership even of an
        // attribute it refuses, so the caller has nothing to delete.
        EXPECT_FALSE(manager.AddAttr(MakeAttr(6000, 0, AttrData_Int, 1, 0, 0, 1, 0, "X", "Attr_TooHigh")));
        EXPECT_FALSE(manager.AddAttr(MakeAttr(-1, 0, AttrData_Int, 1, 0, 0, 1, 0, "X", "Attr_Negative")));
        EXPECT_FALSE(manager.AddAttr(nullptr));
        EXPECT_EQ(g_liveAttrs, liveBefore + kAttrCount); // the refused ones are gone
        EXPECT_EQ(manager.Count(), kAttrCount);

        EXPECT_TRUE(manager.AddAttr(MakeAttr(kLast, 0, AttrData_Int, 1, 0, 0, 1, 0, "X", "Attr_Replacement")));
        EXPECT_EQ(g_liveAttrs, liveBefore + kAttrCount); // the replaced one was deleted
        EXPECT_EQ(manager.Find(kLast)->Key.Get(), "Attr_Replacement");
    }
    EXPECT_EQ(g_liveAttrs, liveBefore);
}

TEST(AttrManagerTest, OfTwoEqualKeysTheHigherIdStays)
{
    TestAttrManager manager;
    ASSERT_TRUE(manager.AddAttr(MakeAttr(3000, 0, AttrData_Int, 1, 0, 0, 1, 0, "X", "Cfg_HostPort")));
    // The rebuild comes after the add, so the lookup shows which of the two attributes sharing the
    // key the rebuilt map keeps.
    manager.RebuildKeyMap();
    EXPECT_EQ(manager.FindByKey("Cfg_HostPort")->ID.Get(), 3000);
}

TEST(AttrManagerTest, ValueChangeRaisesTheChangeEventOnce)
{
    TestAttrManager manager;
    ChangeRecorder recorder;
    manager.ChangeEvent.Get().Add(&recorder);
    CAttr* logLevel = manager.Find(kLogLevel);

    // Relies on the catalogue's log level starting at something other than 3; otherwise no event
    // would come.
    logLevel->SetInt(3);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].eventId, 0);
    EXPECT_EQ(recorder.seen[0].code, 0);
    EXPECT_EQ(recorder.seen[0].sender, logLevel);

    logLevel->SetInt(3); // the same value raises nothing
    EXPECT_EQ(recorder.seen.size(), 1u);

    // Text and floating-point writes must reach the same event as integer ones.
    manager.Find(kHostIp)->SetString("10.0.0.1");
    manager.Find(kRatio)->SetDouble(0.5);
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[1].sender, manager.Find(kHostIp));
    EXPECT_EQ(recorder.seen[2].sender, manager.Find(kRatio));

    // The recorder is declared after the manager and so destroyed before it; removing it keeps the
    // event from holding a dangling pointer.
    manager.ChangeEvent.Get().Remove(&recorder);
    logLevel->SetInt(1); // reaches nobody
    EXPECT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(logLevel->GetInt(), 1);
}

TEST(AttrManagerTest, AttributeWithoutKeyGetsNoCallbackAndRaisesNothing)
{
    TestAttrManager manager;
    ChangeRecorder recorder;
    manager.ChangeEvent.Get().Add(&recorder);
    CAttr* noKey = manager.Find(kNoKey);
    EXPECT_EQ(noKey->GetChangeCallback(), nullptr);
    noKey->SetInt(5);
    EXPECT_TRUE(recorder.seen.empty());
    // An attribute with a key shows the contrast: the callback is static, so the user data is how
    // it gets back to its manager.
    EXPECT_EQ(manager.Find(kHostPort)->GetChangeCallback(), &CAttrManager::OnAttrChanged);
    EXPECT_EQ(manager.Find(kHostPort)->GetChangeUserData(), &manager);
    manager.ChangeEvent.Get().Remove(&recorder);
}

TEST(AttrManagerTest, OnAttrChangedWithANullAttributeOrManagerDoesNothing)
{
    TestAttrManager manager;
    ChangeRecorder recorder;
    manager.ChangeEvent.Get().Add(&recorder);
    CAttrManager::OnAttrChanged(nullptr, &manager);
    CAttrManager::OnAttrChanged(manager.Find(kLast), nullptr);
    EXPECT_TRUE(recorder.seen.empty());
    // The valid call proves the recorder was attached, so the silence after the two null calls
    // means something.
    CAttrManager::OnAttrChanged(manager.Find(kLast), &manager);
    EXPECT_EQ(recorder.seen.size(), 1u);
    manager.ChangeEvent.Get().Remove(&recorder);
}

TEST(AttrManagerTest, DestructionDeletesEveryAttributeWithoutCallingACallback)
{
    const int liveBefore = g_liveAttrs;
    // Declared outside the inner scope and left registered, so it is still alive to record an
    // event raised during the manager's destruction.
    ChangeRecorder recorder;
    {
        TestAttrManager manager;
        EXPECT_EQ(g_liveAttrs, liveBefore + kAttrCount);
        manager.ChangeEvent.Get().Add(&recorder);
    }
    EXPECT_EQ(g_liveAttrs, liveBefore);
    EXPECT_TRUE(recorder.seen.empty());
}

TEST(AttrManagerTest, RemoveChangeCallbacksRunsBeforeTheAttributesGo)
{
    // A manager whose teardown writes values after removing the callbacks:
    // nothing may reach the change event any more.
    class TeardownWriter : public TestAttrManager {
    public:
        explicit TeardownWriter(ChangeRecorder& recorder) { ChangeEvent.Get().Add(&recorder); }
        ~TeardownWriter() override
        {
            // A derived destructor body runs before the base's, so the attributes still exist here
            // and can be written. Without this call, the writes of 77 below would reach the
            // recorder.
            RemoveChangeCallbacks();
            for (CAttr* attr : Attrs.Get())
                if (attr != nullptr) attr->SetDouble(77);
        }
    };
    ChangeRecorder recorder;
    { TeardownWriter manager(recorder); }
    EXPECT_TRUE(recorder.seen.empty());
}

} // namespace
