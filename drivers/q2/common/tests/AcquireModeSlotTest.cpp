// The acquisition-mode slot: the install rule (a mode of the current id is
// dropped, another leaves and goes while the new one enters), the first mode
// and the teardown without Enter or Leave, a replaced mode that lives on with
// its last user, and installations from several threads while others use
// the current mode.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "drivers/q2/common/Q2AcquireModeSlot.h"
#include "testing/FakeAcquireMode.h"

namespace q2 {

namespace {

struct Counts {
    std::atomic<int> enters{0};
    std::atomic<int> leaves{0};
    std::atomic<int> deleted{0};
};

/// A mode of `id` that counts its entries, leaves and deletion in `counts`.
std::unique_ptr<fpdtest::FakeAcquireMode> MakeMode(int32_t id, Counts& counts)
{
    auto mode = std::make_unique<fpdtest::FakeAcquireMode>(id);
    mode->onEnter = [&counts] { counts.enters.fetch_add(1); };
    mode->onLeave = [&counts] { counts.leaves.fetch_add(1); };
    mode->onDestroy = [&counts] { counts.deleted.fetch_add(1); };
    return mode;
}

TEST(AcquireModeSlotTest, TheInstallRule)
{
    Counts counts;
    CQ2AcquireModeSlot slot;
    EXPECT_EQ(slot.CurrentId(), 0);
    slot.Preset(MakeMode(1, counts));
    EXPECT_EQ(slot.CurrentId(), 1);
    EXPECT_EQ(counts.enters.load(), 0) << "the first mode does not enter";

    slot.Install(MakeMode(1, counts));
    EXPECT_EQ(counts.deleted.load(), 1) << "a mode of the current id goes at once";
    EXPECT_EQ(counts.enters.load(), 0);
    EXPECT_EQ(counts.leaves.load(), 0);

    slot.Install(MakeMode(5, counts));
    EXPECT_EQ(slot.CurrentId(), 5);
    EXPECT_EQ(counts.leaves.load(), 1);
    EXPECT_EQ(counts.enters.load(), 1);
    EXPECT_EQ(counts.deleted.load(), 2);

    slot.Install(nullptr);
    EXPECT_EQ(slot.CurrentId(), 5);

    slot.Clear();
    EXPECT_EQ(slot.CurrentId(), 0);
    EXPECT_EQ(counts.leaves.load(), 1) << "the teardown leaves nothing";
    EXPECT_EQ(counts.deleted.load(), 3);
}

TEST(AcquireModeSlotTest, AReplacedModeLivesOnWithItsLastUser)
{
    Counts counts;
    CQ2AcquireModeSlot slot;
    slot.Preset(MakeMode(3, counts));
    std::shared_ptr<AcquireImgMode> user = slot.Current();
    slot.Install(MakeMode(1, counts));
    EXPECT_EQ(counts.leaves.load(), 1);
    EXPECT_EQ(counts.deleted.load(), 0);
    EXPECT_EQ(user->GetMode(), 3);
    user.reset();
    EXPECT_EQ(counts.deleted.load(), 1);
}

TEST(AcquireModeSlotTest, EachInstalledModeEntersAndLeavesOnceAcrossThreads)
{
    Counts counts;
    CQ2AcquireModeSlot slot;
    slot.Preset(MakeMode(100, counts));
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int i = 0; i < 2; ++i)
        users.emplace_back([&] {
            while (!stop.load())
                if (std::shared_ptr<AcquireImgMode> mode = slot.Current()) mode->OnAcquireEnd();
        });
    std::vector<std::thread> installers;
    for (int t = 0; t < 3; ++t)
        installers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) slot.Install(MakeMode(t * 1000 + i, counts));
        });
    for (std::thread& thread : installers) thread.join();
    stop = true;
    for (std::thread& thread : users) thread.join();
    // Every installed mode entered; every one but the current left.
    EXPECT_EQ(counts.enters.load(), 600);
    EXPECT_EQ(counts.leaves.load(), 600);
    EXPECT_EQ(counts.deleted.load(), 600);
    slot.Clear();
    EXPECT_EQ(counts.deleted.load(), 601);
}

} // namespace

} // namespace q2
