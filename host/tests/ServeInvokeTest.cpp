// The Invoke slot: where the host points the data parameters, and the
// requests it refuses without calling the detector.
#include <cstring>

#include <ostream>

#include "catalogue/CatalogueIds.h"
#include "host/tests/ServiceFixture.h"

namespace {

/// Writes `records` at the head of the parameter area and raises the flag.
void WriteInvoke(DetServiceMailbox& box, int32_t count, const std::vector<FpdParam>& records)
{
    // Copies only the records given, whatever `count` says, so a test can announce more records
    // than it writes.
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(box.invoke.params + i * sizeof(FpdParam), &records[i], sizeof(FpdParam));
    box.invoke.cmdId = ids::Cmd_WriteVtMap;
    box.invoke.paramCount = count;
    // A preset that is neither the detector's result nor a refusal, so a request left unserved can
    // be recognised.
    box.invoke.result = -1;
    // Raised last, because a flag of 1 declares the fields before it complete.
    MailboxStore(box.invoke.flag, 1);
}

// The default pointer stands for an address in the client's process, meaningless to the host,
// which has to replace it with one inside the block.
FpdParam DataParam(int32_t length, uintptr_t clientPointer = 0xDEADBEEF)
{
    FpdParam param{};
    param.kind = FpdParamKind_Block;
    param.blockLength = length;
    param.block = reinterpret_cast<void*>(clientPointer);
    return param;
}

FpdParam ValueParam(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value.type = FpdValueType_Int;
    param.value.intValue = value;
    // Length and pointer are filler that must be neither used nor changed for a value parameter.
    param.blockLength = 77;
    param.block = reinterpret_cast<void*>(uintptr_t{0x1234});
    return param;
}

using ServeInvokeTest = ServiceFixture;

TEST_F(ServeInvokeTest, DataBlocksFollowTheRecordsInParameterOrder)
{
    uint8_t* area = m_block->invoke.params;
    const size_t first = 3 * sizeof(FpdParam);
    // Bytes 0xA0 to 0xAE fill the 15 bytes after the records, so each block's content reveals its
    // offset.
    for (int i = 0; i < 15; ++i) area[first + i] = static_cast<uint8_t>(0xA0 + i);
    WriteInvoke(*m_block.get(), 3, {DataParam(10), DataParam(0), DataParam(5)});

    m_service->ServeInvoke();

    EXPECT_EQ(MailboxLoad(m_block->invoke.flag), 0);
    EXPECT_EQ(m_block->invoke.result, RecordingDetector::kResult);
    ASSERT_EQ(m_detector.Calls(), std::vector<std::string>{"Invoke 2006 3"});
    const auto seen = m_detector.InvokeParams();
    ASSERT_EQ(seen.size(), 3u);
    // The parameter area begins at 0x6D8 = 1752 in the block and three records take 3 x 540 = 1620
    // bytes, so the first data byte lies at 3372.
    EXPECT_EQ(static_cast<const uint8_t*>(seen[0].block) - reinterpret_cast<const uint8_t*>(m_block.get()),
              0x6D8 + 3 * 540);
    EXPECT_EQ(seen[0].bytes, std::vector<uint8_t>({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}));
    // Length 0: no address, never the client's pointer.
    EXPECT_EQ(seen[1].block, nullptr);
    // The empty second parameter takes no space, so the third block starts right after the 10
    // bytes of the first.
    EXPECT_EQ(seen[2].block, area + first + 10);
    EXPECT_EQ(seen[2].bytes, std::vector<uint8_t>({0xAA, 0xAB, 0xAC, 0xAD, 0xAE}));
}

TEST_F(ServeInvokeTest, ValueParametersKeepTheirFieldsAndTakeNoArea)
{
    WriteInvoke(*m_block.get(), 2, {ValueParam(7), DataParam(4)});
    m_service->ServeInvoke();
    const auto seen = m_detector.InvokeParams();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].block, reinterpret_cast<void*>(uintptr_t{0x1234}));
    // The data starts directly behind the two records; the 77 in the value parameter reserved
    // nothing.
    EXPECT_EQ(seen[1].block, m_block->invoke.params + 2 * sizeof(FpdParam));
}

// Counts of 0 or below reach the detector unchanged; it refuses them itself.
class NonPositiveCountTest : public ServiceFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(NonPositiveCountTest, ReachesInvokeUnchanged)
{
    // The record's length of -5 would be refused under a positive count. Reaching the detector
    // shows that no record is examined here.
    WriteInvoke(*m_block.get(), GetParam(), {DataParam(-5)});
    m_service->ServeInvoke();
    EXPECT_EQ(m_detector.Calls(), std::vector<std::string>{"Invoke 2006 " + std::to_string(GetParam())});
    EXPECT_EQ(m_block->invoke.result, RecordingDetector::kResult);
    EXPECT_EQ(MailboxLoad(m_block->invoke.flag), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, NonPositiveCountTest, ::testing::Values(0, -1, INT32_MIN));

// Requests the host refuses with 20, flag 0, and no call of the detector.
struct HostileInvoke {
    const char* name;
    int32_t count;
    std::vector<FpdParam> records;
};

void PrintTo(const HostileInvoke& c, std::ostream* os) { *os << c.name; }

class HostileInvokeTest : public ServiceFixture, public ::testing::WithParamInterface<HostileInvoke> {};

TEST_P(HostileInvokeTest, IsRefusedWithoutACall)
{
    WriteInvoke(*m_block.get(), GetParam().count, GetParam().records);
    m_service->ServeInvoke();
    // The refusal has to come before the detector is called, not out of its result.
    EXPECT_TRUE(m_detector.Calls().empty());
    EXPECT_EQ(m_block->invoke.result, fpd::kInvalidParamValue);
    EXPECT_EQ(MailboxLoad(m_block->invoke.flag), 0);
}

// Integer division gives the number of whole records that fit, so one more always passes the end.
constexpr int32_t kMostRecords = static_cast<int32_t>(kMailboxAreaSize / sizeof(FpdParam));

// The first three cases are refused on the count alone, so they need no records. The single block
// ends at 540 + (area - 540 + 1), one byte too far. Two lengths of INT32_MAX add up to
// 4,294,967,294, which would wrap to -2 in 32 bits and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Requests, HostileInvokeTest,
    ::testing::Values(HostileInvoke{"CountOfAMillion", 1000000, {}},
                      HostileInvoke{"RecordsOneMoreThanTheArea", kMostRecords + 1, {}},
                      HostileInvoke{"CountAtTheInt32Limit", INT32_MAX, {}},
                      HostileInvoke{"NegativeLength", 2, {DataParam(4), DataParam(-1)}},
                      HostileInvoke{"OneBlockPastTheArea", 1, {DataParam(int32_t(kMailboxAreaSize - 540 + 1))}},
                      HostileInvoke{"BlocksTogetherPastTheArea", 2, {DataParam(INT32_MAX), DataParam(INT32_MAX)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServeInvokeTest, ABlockEndingExactlyAtTheAreaEndIsServed)
{
    // The largest length that fits behind one record; a single byte more is the refused case
    // OneBlockPastTheArea.
    const int32_t length = static_cast<int32_t>(kMailboxAreaSize - sizeof(FpdParam));
    WriteInvoke(*m_block.get(), 1, {DataParam(length)});
    m_service->ServeInvoke();
    const auto seen = m_detector.InvokeParams();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].block, m_block->invoke.params + sizeof(FpdParam));
    EXPECT_EQ(seen[0].bytes.size(), size_t(length));
}

TEST_F(ServeInvokeTest, AFlagOtherThanOneIsNeitherServedNorCleared)
{
    WriteInvoke(*m_block.get(), 0, {});
    // Overwrites the 1 that WriteInvoke has just stored, before anything here serves the slot.
    MailboxStore(m_block->invoke.flag, 2);
    m_service->ServeInvoke();
    // The lane's own pass must ignore the value as well, not just the direct call above.
    m_service->MainLaneProc();
    EXPECT_TRUE(m_detector.Calls().empty());
    EXPECT_EQ(MailboxLoad(m_block->invoke.flag), 2);
    // Still the preset of WriteInvoke: not even a refusal was written.
    EXPECT_EQ(m_block->invoke.result, -1);
}

} // namespace
