// Which images an acquisition action takes: only those that come after it
// asked (and, for a single exposure, after its start was accepted), the
// waiting frames of a running acquisition for `acquire N`, and every other
// image counted as unasked with its frame number.
#include "tools/detctl/ImageInbox.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

CapturedImage Frame(int32_t number, size_t pixels = 4)
{
    CapturedImage image;
    image.width = static_cast<int32_t>(pixels);
    image.height = 1;
    image.pixels.assign(pixels, static_cast<uint16_t>(number));
    image.hasFrameNo = true;
    image.frameNo = number;
    return image;
}

int32_t Next(ImageInbox& inbox)
{
    CapturedImage image;
    if (inbox.Wait(0, image) != WaitResult::Done) return -100;
    return image.frameNo;
}

// The reported case: a sequence's frames arrive before and while the
// detector refuses the exposure's start (5, not ready yet); the single
// acquisition takes the image that comes after the accepted start.
TEST(ImageInboxTest, ASingleAcquisitionTakesOnlyTheImageAfterItsAcceptedStart)
{
    ImageInbox inbox(1 << 20);
    inbox.Deliver(Frame(1)); // before the action
    inbox.Arm(1, false);
    inbox.Restart(); // first attempt: refused
    inbox.Deliver(Frame(2));
    inbox.Restart(); // second attempt: refused
    inbox.Deliver(Frame(3));
    inbox.Restart(); // third attempt: accepted
    inbox.Deliver(Frame(10));
    inbox.Deliver(Frame(11)); // after the one it wanted
    EXPECT_EQ(Next(inbox), 10);
    EXPECT_EQ(Next(inbox), -100);
    inbox.Disarm();
    EXPECT_EQ(inbox.TakeUnasked(), (std::vector<int32_t>{1, 2, 3, 11}));
    EXPECT_TRUE(inbox.TakeUnasked().empty());
}

TEST(ImageInboxTest, FramesOfARunningAcquisitionAreTakenWaitingOnesFirst)
{
    ImageInbox inbox(1 << 20);
    inbox.Deliver(Frame(1));
    inbox.Deliver(Frame(2));
    EXPECT_TRUE(inbox.HasWaiting());
    inbox.Arm(3, true);
    EXPECT_FALSE(inbox.HasWaiting());
    inbox.Deliver(Frame(3));
    inbox.Deliver(Frame(4));
    EXPECT_EQ(Next(inbox), 1);
    EXPECT_EQ(Next(inbox), 2);
    EXPECT_EQ(Next(inbox), 3);
    EXPECT_EQ(Next(inbox), -100);
    inbox.Disarm();
    EXPECT_EQ(inbox.TakeUnasked(), std::vector<int32_t>{4});
}

TEST(ImageInboxTest, WaitingImagesAreBoundedAndTheDroppedOnesCounted)
{
    // Room for two frames of 4 pixels (8 bytes each).
    ImageInbox inbox(16);
    for (int32_t n = 1; n <= 5; ++n) inbox.Deliver(Frame(n));
    CapturedImage noNumber = Frame(0);
    noNumber.hasFrameNo = false;
    inbox.Deliver(noNumber);
    inbox.Arm(5, true);
    EXPECT_EQ(Next(inbox), 5);
    EXPECT_EQ(Next(inbox), 0);
    EXPECT_EQ(inbox.TakeUnasked(), (std::vector<int32_t>{1, 2, 3, 4}));
    inbox.Deliver(noNumber);
    EXPECT_EQ(inbox.TakeUnasked(), std::vector<int32_t>{-1});
}

// An acquisition that an invoke started for the `acquire N` after it runs on
// until it is stopped: every frame from the start is the acquire's, and those
// past its N are late, neither waiting for a later acquire nor unasked; a new
// acquire forgets that.
TEST(ImageInboxTest, FramesPastThoseOfAnAcquisitionThatGoesOnAreLate)
{
    ImageInbox inbox(1 << 20);
    inbox.Deliver(Frame(1)); // before the acquisition started
    inbox.Arm(2, false, true);
    for (int32_t n = 2; n <= 5; ++n) inbox.Deliver(Frame(n));
    EXPECT_EQ(Next(inbox), 2);
    EXPECT_EQ(Next(inbox), 3);
    inbox.Disarm();
    inbox.Deliver(Frame(6)); // after the acquire had its frames, before the stop took effect
    EXPECT_FALSE(inbox.HasWaiting());
    EXPECT_EQ(inbox.TakeLate(), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_TRUE(inbox.TakeLate().empty());
    EXPECT_TRUE(inbox.TakeNotSaved().empty());
    EXPECT_EQ(inbox.TakeUnasked(), std::vector<int32_t>{1});

    inbox.Arm(1, false);
    inbox.Deliver(Frame(7));
    inbox.Deliver(Frame(8));
    EXPECT_EQ(Next(inbox), 7);
    EXPECT_TRUE(inbox.HasWaiting());
    EXPECT_TRUE(inbox.TakeLate().empty());
}

TEST(ImageInboxTest, AnInterruptEndsTheWait)
{
    ImageInbox inbox(1 << 20);
    inbox.Arm(1, false);
    CapturedImage image;
    EXPECT_EQ(inbox.Wait(0, image), WaitResult::TimedOut);
    inbox.Interrupt();
    EXPECT_EQ(inbox.Wait(600000, image), WaitResult::Interrupted);
}

// The acquisition's task failed: the images that came are taken, also one
// that came after the end, then the wait ends at once instead of running to
// its time-out.
TEST(ImageInboxTest, AFailedTaskEndsTheWaitOnceNoImageFollows)
{
    ImageInbox inbox(1 << 20);
    inbox.Arm(4, false);
    inbox.Deliver(Frame(1));
    inbox.NoteTaskEnded();
    inbox.Deliver(Frame(2));
    EXPECT_EQ(Next(inbox), 1);
    EXPECT_EQ(Next(inbox), 2);
    CapturedImage image;
    EXPECT_EQ(inbox.Wait(600000, image), WaitResult::TaskEnded);
    // A new acquire forgets the ended task.
    inbox.Arm(1, false);
    EXPECT_EQ(inbox.Wait(0, image), WaitResult::TimedOut);
}

// Kept images are bounded by memory: one past the bound keeps its place only,
// so that the saver knows which frame it lost.
TEST(ImageInboxTest, KeptImagesPastTheBoundKeepTheirPlaceOnly)
{
    ImageInbox inbox(1 << 20, 16); // two frames of 4 pixels
    inbox.Arm(4, false);
    for (int32_t n = 1; n <= 4; ++n) inbox.Deliver(Frame(n));
    std::vector<std::pair<int32_t, bool>> got;
    for (int i = 0; i < 4; ++i) {
        CapturedImage image;
        ASSERT_EQ(inbox.Wait(0, image), WaitResult::Done);
        got.emplace_back(image.frameNo, image.dropped);
        EXPECT_EQ(image.pixels.empty(), image.dropped);
    }
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, bool>>{{1, false}, {2, false}, {3, true}, {4, true}}));
}

// Ctrl-C while an acquire waits: the images that arrived before it are the
// acquire's to save; those that arrive after it are counted as such, neither
// as received and not saved nor as unasked.
TEST(ImageInboxTest, ImagesAfterAnInterruptAreCountedAsSuch)
{
    ImageInbox inbox(1 << 20);
    inbox.Arm(5, false);
    inbox.Deliver(Frame(1));
    inbox.Deliver(Frame(2));
    inbox.Interrupt();
    inbox.Deliver(Frame(3)); // still on its way at the interrupt
    std::vector<int32_t> arrived;
    for (const CapturedImage& image : inbox.TakeKept()) arrived.push_back(image.frameNo);
    EXPECT_EQ(arrived, (std::vector<int32_t>{1, 2}));
    inbox.Deliver(Frame(4));
    EXPECT_EQ(inbox.TakeAfterInterrupt(), (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(inbox.TakeAfterInterrupt().empty());
    EXPECT_TRUE(inbox.TakeNotSaved().empty());
    EXPECT_TRUE(inbox.TakeUnasked().empty());
}

} // namespace
