// The work directory's guard between the kit's programs: a host takes it
// exclusively, detctl shared. Two objects in one process stand for two
// programs (a flock belongs to the open folder, not to the process).
#include "framework/util/WorkDirLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "testing/TempFolder.h"

namespace {

enum class Taker { Host, Detctl };

struct HoldCase {
    const char* name;
    Taker first;
    Taker second;
    int secondResult;
    bool heldSharedOnly; ///< what a refused host is told
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

int TakeAs(CWorkDirLock& lock, Taker taker, const std::string& folder)
{
    return taker == Taker::Host ? lock.Take(folder) : lock.TakeShared(folder);
}

const HoldCase kHolds[] = {
    {"DetctlBesideDetctl", Taker::Detctl, Taker::Detctl, 0, false},
    {"HostBesideDetctlIsRefusedAndToldSo", Taker::Detctl, Taker::Host, EWOULDBLOCK, true},
    {"DetctlBesideHostIsRefused", Taker::Host, Taker::Detctl, EWOULDBLOCK, false},
    {"HostBesideHostIsRefusedAndToldSo", Taker::Host, Taker::Host, EWOULDBLOCK, false},
};

class WorkDirLockHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(WorkDirLockHoldTest, TheSecondTakerMeetsTheFirst)
{
    const HoldCase& c = GetParam();
    TempFolder folder;
    CWorkDirLock first;
    ASSERT_EQ(TakeAs(first, c.first, folder.Path()), 0) << first.Error();
    CWorkDirLock second;
    // Another spelling of the same folder meets the same lock.
    EXPECT_EQ(TakeAs(second, c.second, folder.Path() + "/."), c.secondResult);
    EXPECT_EQ(second.Held(), c.secondResult == 0);
    EXPECT_EQ(second.HeldSharedOnly(), c.heldSharedOnly);
    // Once the first lets go, the second takes it.
    first.Release();
    EXPECT_EQ(TakeAs(second, c.second, folder.Path()), 0) << second.Error();
    EXPECT_FALSE(second.HeldSharedOnly());
}

INSTANTIATE_TEST_SUITE_P(Table, WorkDirLockHoldTest, ::testing::ValuesIn(kHolds),
                         [](const auto& info) { return std::string(info.param.name); });

// A host refused beside detctl keeps nothing: the detctl run's end frees the
// folder for the next host.
TEST(WorkDirLockTest, ARefusedHostHoldsNothing)
{
    TempFolder folder;
    CWorkDirLock detctl;
    ASSERT_EQ(detctl.TakeShared(folder.Path()), 0);
    CWorkDirLock refused;
    ASSERT_EQ(refused.Take(folder.Path()), EWOULDBLOCK);
    EXPECT_FALSE(refused.Held());
    detctl.Release();
    CWorkDirLock host;
    EXPECT_EQ(host.Take(folder.Path()), 0) << host.Error();
}

TEST(WorkDirLockTest, NoFolderIsNamed)
{
    TempFolder folder;
    WriteFileBytes(folder.File("file"), "x");
    CWorkDirLock lock;
    EXPECT_EQ(lock.TakeShared(folder.File("missing")), ENOENT);
    EXPECT_EQ(lock.Error(), "open: No such file or directory");
    EXPECT_EQ(lock.TakeShared(folder.File("file")), ENOTDIR);
    EXPECT_FALSE(lock.Held());
}

} // namespace
