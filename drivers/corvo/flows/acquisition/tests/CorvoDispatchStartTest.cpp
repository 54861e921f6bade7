// Cmd_StartAcq's start by the trigger mode the panel reports when the
// machine takes it (the gate checked an earlier one): the message posted,
// the image wait, and the failure 7 of a trigger without a start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/flows/acquisition/CorvoAcquisitionFlow.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {
namespace corvotest {
namespace {

struct DispatchCase {
    const char* name;
    int32_t trigger;
    int32_t factoryProduct; ///< Attr_FROM_ProductNo
    bool taken;
    uint32_t message;       ///< posted (data: none), or kMsgTaskFailed with the command and 7
    int32_t imageWait;      ///< NoImageTimeout afterwards
};

class CorvoDispatchStartTest : public CorvoDetectorTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(CorvoDispatchStartTest, PostsTheStartOfItsTriggerMode)
{
    const DispatchCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    ParkMachine(corvostate::kReady);
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, c.trigger);
    m_detector->WriteAttrInt(ids::Attr_FROM_ProductNo, c.factoryProduct);
    m_detector->WriteAttrInt(ids::Attr_UROM_ExpWindowTime, 1500);
    m_detector->WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 700);
    m_detector->Shared().noImageTimeout.store(-5);
    m_detector->Shared().currentCommand.store(ids::Cmd_StartAcq);
    EXPECT_EQ(m_detector->Flows().Acquisition().DispatchStartAcq(), c.taken);
    const std::vector<FsmMessage> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, c.message);
    if (!c.taken) {
        EXPECT_EQ(posted[0].data, static_cast<uint32_t>(ids::Cmd_StartAcq));
        EXPECT_EQ(posted[0].dataEx, 7u);
    }
    EXPECT_EQ(m_detector->Shared().noImageTimeout.load(), c.imageWait);
}

const DispatchCase kDispatchCases[] = {
    {"InnerOnProduct52IsAcq2", 1, 52, true, corvomsg::kMsgAcq2, 31500},
    {"InnerOnProduct51IsAcq2", 1, 51, true, corvomsg::kMsgAcq2, 31500},
    {"InnerOnProduct12IsAClear", 1, 12, true, corvomsg::kMsgClear, 31500},
    {"SoftIsASingle", 2, 12, true, corvomsg::kMsgForceSingleAcq, 30000},
    {"FreeSyncIsAClearAcquisition", 5, 12, true, corvomsg::kMsgClearAcq, 30700},
    {"OuterHasNoStart", 0, 12, false, corvomsg::kMsgTaskFailed, -5},
    {"PrepHasNoStart", 3, 12, false, corvomsg::kMsgTaskFailed, -5},
    {"ServiceHasNoStart", 4, 12, false, corvomsg::kMsgTaskFailed, -5},
};
INSTANTIATE_TEST_SUITE_P(Triggers, CorvoDispatchStartTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvotest
} // namespace corvo
