// The command gates' reading of Invoke's parameters: a value that is there
// is read as it stands (a text up to its zero, never past its field), and a
// parameter that is not there reads as 0 or "".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "detector/InvokeParams.h"

namespace {

TEST(InvokeParams, ReadsThePresentParametersAndNothingBeyondThem)
{
    FpdParam params[2]{};
    params[0].value.intValue = -7;
    std::strcpy(params[0].value.text, "Subset");
    params[1].value.intValue = 42;
    std::memset(params[1].value.text, 'x', sizeof params[1].value.text); // no zero in the field

    EXPECT_EQ(IntParam(params, 2, 0), -7);
    EXPECT_EQ(IntParam(params, 2, 1), 42);
    EXPECT_EQ(TextParam(params, 2, 0), "Subset");
    EXPECT_EQ(TextParam(params, 2, 1), std::string(kFpdAttrTextSize, 'x'));

    // Past the count, before the first, or without a block: 0 and "".
    EXPECT_EQ(IntParam(params, 1, 1), 0);
    EXPECT_EQ(TextParam(params, 1, 1), "");
    EXPECT_EQ(IntParam(params, 2, -1), 0);
    EXPECT_EQ(IntParam(nullptr, 2, 0), 0);
    EXPECT_EQ(TextParam(nullptr, 2, 0), "");
}

} // namespace
