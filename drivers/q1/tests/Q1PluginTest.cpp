// Q1.so as a client meets it: loaded by name, created through its exports on
// a temporary work directory with SimConnection (no panel) and
// SimCalibration, driven through IDetector only.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/Q1RecordFields.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "testing/EventRecorder.h"
#include "testing/ForeignDetectorCheck.h"
#include "testing/Polling.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

// Checks the built driver's start, first attribute values, log text and thread count through its
// two exports. SetUp must resolve the exports first; Create then keeps the one live detector in
// m_detector, which Value reads and Destroy hands back and clears. TearDown calls Destroy again
// whatever the test did, so after a test's own Destroy, or a creation that gave null, the destroy
// export is called with null.
class Q1PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_library.Load("Q1.so");
        m_create = reinterpret_cast<CreateDetectorObjFn>(m_library.Symbol("CreateDetectorObj"));
        m_destroy = reinterpret_cast<DestroyDetectorObjFn>(m_library.Symbol("DestroyDetectorObj"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
    }

    void TearDown() override { Destroy(); }

    IDetector* Create(const TestWorkDir& dir)
    {
        // Overwrites the pointer, so a detector made earlier must have gone through Destroy first.
        // The 9 is the ID that the start test looks for in the log as "ID = 9".
        m_detector = m_create(dir.Path().c_str(), &EventRecorder::Callback, 9);
        return m_detector;
    }

    void Destroy()
    {
        m_destroy(m_detector);
        m_detector = nullptr;
    }

    FpdAttrValue Value(int32_t attrId)
    {
        FpdAttrValue value{};
        // EXPECT, since ASSERT cannot be used in a function that returns a value. On failure the
        // caller gets the zeroed value, and the test stays failed even if a later poll in
        // WaitUntil succeeds.
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return value;
    }

    EventRecorder m_client;
    sysutil::sysdll m_library;
    CreateDetectorObjFn m_create = nullptr;
    DestroyDetectorObjFn m_destroy = nullptr;
    IDetector* m_detector = nullptr;
};

TEST_F(Q1PluginTest, StartsInState6AndLogsItsStartAndVersion)
{
    TestWorkDir dir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Value(ids::Attr_FsmState).intValue == 6; }));
    // Waited for separately from the state: reading 6 from the attribute does not prove that the
    // line has reached the log.
    ASSERT_TRUE(WaitUntil([&] { return Contains(dir.Log(), "CDetectorQ1::EnterState 6"); }));
    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, "DEBUG")) << log;
    EXPECT_TRUE(Contains(log, "CDetectorQ1::OnFsmInit \n") || Contains(log, "CDetectorQ1::OnFsmInit \r\n")) << log;
    EXPECT_TRUE(Contains(log, "INFO") && Contains(log, "SDK Version: 4.1.0.7921 ")) << log;
    EXPECT_TRUE(Contains(log, "Initialize detector object completed, ID = 9")) << log;
}

TEST_F(Q1PluginTest, BoundAttributesReadEmptyAndNoTransaction)
{
    TestWorkDir dir(TestConfigText().c_str());
    ASSERT_NE(Create(dir), nullptr);
    int32_t checked = 0;
    for (const Q1RecordField& field : Q1RecordFields()) {
        for (int32_t id : field.ids) {
            // An id of 0 marks a family in which the field has no attribute.
            if (id == 0) continue;
            const FpdAttrValue value = Value(id);
            SCOPED_TRACE(std::to_string(id));
            EXPECT_EQ(value.intValue, 0);
            EXPECT_EQ(value.floatValue, 0.0f);
            EXPECT_EQ(ReadTextField(value.text), "");
            ++checked;
        }
    }
    // Keeps the loop above from passing on an empty or shortened table.
    EXPECT_EQ(checked, 169); // the binding table's ids
    EXPECT_EQ(Value(ids::Attr_CurrentTransaction).intValue, 0);
}

TEST_F(Q1PluginTest, MissingConfigGivesNullAndLeavesNoThread)
{
    const int before = ThreadCount();
    TestWorkDir dir;
    EXPECT_EQ(Create(dir), nullptr);
    EXPECT_EQ(ThreadCount(), before);
}

TEST_F(Q1PluginTest, RepeatedCreationAndDestructionLeavesNoThread)
{
    // A first detector may start threads that live as long as the process
    // (the sanitizer's own, a plug-in's shared worker): counted from after it.
    {
        TestWorkDir dir(TestConfigText().c_str());
        ASSERT_NE(Create(dir), nullptr);
        Destroy();
    }
    const int before = ThreadCount();
    for (int round = 0; round < 3; ++round) {
        TestWorkDir dir(TestConfigText().c_str());
        ASSERT_NE(Create(dir), nullptr);
        EXPECT_GE(ThreadCount(), before + 1); // the machine's job at least
        ASSERT_TRUE(WaitUntil([&] { return Value(ids::Attr_FsmState).intValue == 6; }));
        Destroy();
        EXPECT_EQ(ThreadCount(), before) << "round " << round;
        // The directory is declared inside the round and outlives the detector, so its log can
        // still be read after Destroy.
        EXPECT_TRUE(Contains(dir.Log(), "CDetectorBase::Destory"));
    }
}

TEST_F(Q1PluginTest, DestroyLeavesNullAndOtherDriversObjectsAlone)
{
    ExpectDestroyLeavesNullAndOtherDriversObjectsAlone(m_destroy);
}

} // namespace

} // namespace q1
