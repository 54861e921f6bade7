// A failed write of the user configuration (kMsgTaskFailed for Cmd_WriteUserROM)
// drops the client's edits: every user _W attribute reads its read value
// again, as the client sees both through the attributes. A refusal of a
// command that writes nothing keeps the edits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/records/CorvoRomFields.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "catalogue/FpdAttrManager.h"

namespace corvo {

namespace corvotest {

namespace {

/// A record decoded from bytes of `seed`: every field some value.
DeviceConfigRecord RandomRecord(uint32_t seed)
{
    std::mt19937 random(seed);
    q2::DeviceConfigBlock block{};
    for (uint8_t& b : block) b = static_cast<uint8_t>(random() % 0x60 + 0x20);
    DeviceConfigRecord record;
    DecodeDeviceConfig(block, record, FreesyncSubFlowRule::kTwoOnly);
    return record;
}

struct ValuePair {
    std::string key;
    FpdAttrValue written{};
    FpdAttrValue read{};
};

bool SameValue(const FpdAttrValue& a, const FpdAttrValue& b)
{
    return a.type == b.type && a.intValue == b.intValue && a.floatValue == b.floatValue &&
           std::strncmp(a.text, b.text, sizeof a.text) == 0;
}

struct FailedWriteCase {
    const char* name;
    int32_t command;
    bool editsDropped;
};

class CorvoFailedWriteTest : public CorvoDetectorTest, public ::testing::WithParamInterface<FailedWriteCase> {
protected:
    /// Each user _W attribute's value with the value of its read attribute.
    std::vector<ValuePair> UserWriteValues()
    {
        std::vector<ValuePair> pairs;
        CFpdAttrManager* attrs = m_detector->AttrManager.Get();
        for (const CorvoRomField& field : CorvoRomFields()) {
            if ((field.families & q2::kRomUserWrite) == 0) continue;
            ValuePair pair;
            pair.key = q2::RomAttrKey(q2::kRomUserWrite, field.name);
            const CAttr* written = attrs->FindByKey(pair.key);
            const CAttr* read = attrs->FindByKey(q2::RomAttrKey(q2::kRomUser, field.name));
            EXPECT_NE(written, nullptr) << pair.key;
            EXPECT_NE(read, nullptr) << pair.key;
            if (written == nullptr || read == nullptr) continue;
            EXPECT_EQ(m_detector->GetAttr(written->ID.Get(), &pair.written), 0) << pair.key;
            EXPECT_EQ(m_detector->GetAttr(read->ID.Get(), &pair.read), 0) << pair.key;
            pairs.push_back(pair);
        }
        return pairs;
    }
};

TEST_P(CorvoFailedWriteTest, FailedUserWriteShowsEveryReadValueAgain)
{
    const FailedWriteCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    {
        CAutoLock lock(m_detector->AttrLock());
        m_detector->Records().userRom = RandomRecord(1);
        m_detector->Records().userRomWrite = RandomRecord(2);
    }
    size_t edited = 0;
    for (const ValuePair& pair : UserWriteValues())
        if (!SameValue(pair.written, pair.read)) ++edited;
    ASSERT_GT(edited, 30u); // nearly all 34 differ before
    m_detector->PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(c.command), 22);
    ASSERT_TRUE(m_client.WaitFor(5));
    size_t same = 0;
    const std::vector<ValuePair> after = UserWriteValues();
    for (const ValuePair& pair : after) {
        if (SameValue(pair.written, pair.read)) ++same;
        if (c.editsDropped) {
            EXPECT_TRUE(SameValue(pair.written, pair.read)) << pair.key;
        }
    }
    EXPECT_EQ(after.size(), 34u);
    if (!c.editsDropped) {
        EXPECT_EQ(same, after.size() - edited);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CorvoFailedWriteTest,
                         ::testing::Values(FailedWriteCase{"WriteUserRom", ids::Cmd_WriteUserROM, true},
                                           FailedWriteCase{"ReadUserRom", ids::Cmd_ReadUserROM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvotest

} // namespace corvo
