// The Corvo configuration record: a reset empties every text and zeroes every
// number; a copy onto itself changes nothing.
#include <gtest/gtest.h>

#include "drivers/corvo/proto/CorvoConfigRecord.h"

namespace corvo {

namespace {

DeviceConfigRecord Filled()
{
    DeviceConfigRecord record;
    record.ProductNo = 45;
    record.MainVersion = "1.2.3";
    record.VT = 2.5f;
    record.SerialNo = "SN0042";
    record.ConfigYear = 2026;
    record.OffsetBase = 400;
    record.FSyncParalClearLine = 9;
    return record;
}

TEST(CorvoRecordTest, ResetEmptiesTextsAndZeroesNumbers)
{
    DeviceConfigRecord record = Filled();
    record.Reset();
    EXPECT_EQ(record, DeviceConfigRecord());
    EXPECT_TRUE(record.MainVersion.empty());
    EXPECT_TRUE(record.SerialNo.empty());
    EXPECT_EQ(record.VT, 0.0f);
    EXPECT_EQ(record.FSyncParalClearLine, 0);
}

TEST(CorvoRecordTest, CopyOntoItselfChangesNothing)
{
    DeviceConfigRecord record = Filled();
    DeviceConfigRecord& same = record;
    record = same;
    EXPECT_EQ(record, Filled());
    DeviceConfigRecord other;
    other = record;
    EXPECT_EQ(other, Filled());
}

} // namespace

} // namespace corvo
