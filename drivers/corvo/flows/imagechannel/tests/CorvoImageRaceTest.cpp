// Frames streamed on the delivery thread while the machine's side plans
// re-requests and hands the slots on: under TSan no race, and no frame
// reaches the mode twice or out of order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/corvo/flows/imagechannel/CorvoImageChannelFlow.h"
#include "drivers/corvo/tests/CorvoImageFixture.h"

namespace corvo {
namespace corvotest {
namespace {

using CorvoImageRaceTest = CorvoImageTest;

TEST_F(CorvoImageRaceTest, SlotsHandedOnWhileFramesStreamGoOutOnceInOrder)
{
    auto owned = std::make_unique<FakeAcquireMode>(1);
    FakeAcquireMode* mode = owned.get();
    m_detector->Modes().Preset(std::move(owned)); // in place of the first Normal mode
    constexpr int32_t kFrames = 12;
    std::atomic<bool> streaming{true};
    std::thread machine([&] {
        while (streaming.load()) {
            m_detector->Flows().ImageChannel().StartCalibration();
            CRetransControler& planner = m_detector->RetransControler();
            planner.PlanBlocks();
            while (!planner.Done()) planner.NextBlock();
        }
        m_detector->Flows().ImageChannel().StartCalibration();
    });
    for (int32_t f = 1; f <= kFrames; ++f) SendFrame(0x22, static_cast<uint16_t>(f), f % 3 == 0 ? std::set<int32_t>{2} : std::set<int32_t>{});
    streaming.store(false);
    machine.join();
    const std::vector<uint16_t> frames = mode->FrameNumbers();
    ASSERT_FALSE(frames.empty());
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1], frames[i]) << "handed on twice or out of order";
    for (uint16_t f : frames) EXPECT_NE(f % 3, 0) << "an incomplete frame reached the mode";
}

} // namespace
} // namespace corvotest
} // namespace corvo
