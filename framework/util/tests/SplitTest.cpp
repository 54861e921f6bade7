/*
 * Checks that both splitters drop empty pieces and replace the output vector's contents: each test
 * reuses one vector, first seeded with "stale", so anything left from an earlier call fails the
 * comparison.
 */
#include "framework/util/Split.h"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

TEST(SplitTest, SplitWideDropsEmptyPiecesAndClearsTheList)
{
    Pieces out{"stale"};
    SplitWide(",a,,b,", ',', out);
    EXPECT_EQ(out, (Pieces{"a", "b"}));
    SplitWide("", ',', out);
    EXPECT_TRUE(out.empty());
    SplitWide("one", ',', out);
    EXPECT_EQ(out, (Pieces{"one"}));
}

TEST(SplitTest, SplitTildeCutsAtTilde)
{
    Pieces out{"stale"};
    SplitTilde("1.5~", out);
    EXPECT_EQ(out, (Pieces{"1.5"}));
    SplitTilde("~", out);
    EXPECT_TRUE(out.empty());
    SplitTilde("1~2~~3", out);
    EXPECT_EQ(out, (Pieces{"1", "2", "3"}));
}

} // namespace
