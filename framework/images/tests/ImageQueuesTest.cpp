#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/images/FpdImageList.h"
#include "framework/images/FrameBacklog.h"
#include "framework/images/RingQueue.h"
#include "framework/images/SafeList.h"

namespace {

using Image = CFpdImageT<unsigned short>;

Image NumberedImage(uint16_t number)
{
    const uint16_t pixels[4] = {number, 0, 0, number};
    return Image(2, 2, pixels);
}

TEST(SafeRingQueueTest, ElevenPushesKeepTheFirstTenInOrder)
{
    CSafeRingQueue<std::string, 10> ring;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(ring.Push("block " + std::to_string(i)));
    EXPECT_FALSE(ring.Push("block 10"));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ring.Front(), "block " + std::to_string(i));
        EXPECT_TRUE(ring.Pop());
    }
    EXPECT_FALSE(ring.Pop());
}

TEST(SafeRingQueueTest, PopLeavesTheElementInItsSlot)
{
    CSafeRingQueue<std::string, 2> ring;
    ring.Push("a");
    ring.Push("b");
    ring.Pop();
    ring.Pop();
    // Empty again: the head is back at slot 0, which still holds "a".
    EXPECT_EQ(ring.Front(), "a");
    ring.Push("c"); // into slot 0
    EXPECT_EQ(ring.Front(), "c");
}

TEST(SafeRingQueueTest, WrapsAroundAndClears)
{
    CSafeRingQueue<int, 3> ring;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(ring.Push(round));
        ASSERT_TRUE(ring.Push(round + 100));
        EXPECT_EQ(ring.Front(), round);
        ring.Pop();
        EXPECT_EQ(ring.Front(), round + 100);
        ring.Pop();
    }
    ring.Push(1);
    ring.Push(2);
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
    EXPECT_FALSE(ring.Pop());
}

// CopyFirst scans from the head across the wrap, copies the first match and
// leaves the ring as it was; popped elements still in their slots never match.
TEST(SafeRingQueueTest, CopyFirstScansHeldElementsOnly)
{
    CSafeRingQueue<std::string, 3> ring;
    ring.Push("old x");
    ring.Pop(); // "old x" stays in slot 0, no longer held
    ring.Push("a1");
    ring.Push("b1");
    ring.Push("a2"); // wraps into slot 0
    std::string copy;
    const auto startsWith = [](char c) { return [c](const std::string& s) { return !s.empty() && s[0] == c; }; };
    EXPECT_TRUE(ring.CopyFirst(startsWith('a'), copy));
    EXPECT_EQ(copy, "a1");
    EXPECT_TRUE(ring.CopyFirst(startsWith('b'), copy));
    EXPECT_EQ(copy, "b1");
    EXPECT_FALSE(ring.CopyFirst(startsWith('o'), copy));
    EXPECT_EQ(copy, "b1");
    EXPECT_EQ(ring.Count(), 3u);
    EXPECT_EQ(ring.Front(), "a1");
    ring.Clear();
    EXPECT_FALSE(ring.CopyFirst(startsWith('a'), copy));
}

// RemoveFirst takes out the first match only, across the wrap, and the
// others keep their order.
TEST(SafeRingQueueTest, RemoveFirstTakesOutTheFirstMatchOnly)
{
    CSafeRingQueue<std::string, 3> ring;
    ring.Push("old");
    ring.Pop();
    ring.Push("a1");
    ring.Push("b1");
    ring.Push("a2"); // wraps into slot 0
    const auto startsWith = [](char c) { return [c](const std::string& s) { return !s.empty() && s[0] == c; }; };
    EXPECT_TRUE(ring.RemoveFirst(startsWith('a')));
    EXPECT_EQ(ring.Count(), 2u);
    std::string copy;
    EXPECT_TRUE(ring.CopyFirst(startsWith('a'), copy));
    EXPECT_EQ(copy, "a2");
    EXPECT_EQ(ring.Front(), "b1");
    EXPECT_FALSE(ring.RemoveFirst(startsWith('o')));
    EXPECT_EQ(ring.Count(), 2u);
    EXPECT_TRUE(ring.RemoveFirst(startsWith('a')));
    EXPECT_TRUE(ring.RemoveFirst(startsWith('b')));
    EXPECT_EQ(ring.Count(), 0u);
    EXPECT_FALSE(ring.RemoveFirst(startsWith('b')));
}

// The single-image ring of a driver: a push of the same size reuses the
// slot's pixel buffer.
TEST(SafeRingQueueTest, ImageSlotKeepsItsStorageForTheSameSize)
{
    CSafeRingQueue<Image, 1> ring;
    ASSERT_TRUE(ring.Push(NumberedImage(1)));
    const uint16_t* storage = ring.Front().Pixels();
    ring.Pop();
    ASSERT_TRUE(ring.Push(NumberedImage(2)));
    EXPECT_EQ(ring.Front().Pixels(), storage);
    EXPECT_EQ(ring.Front().Pixels()[0], 2);
}

TEST(FpdImageListTest, EleventhPushIsRefusedAndTheFirstTenStay)
{
    CFpdImageList<10> list;
    IFpdImageBuf& buffer = list;
    EXPECT_EQ(buffer.Capacity(), 10u);
    EXPECT_TRUE(buffer.IsEmpty());
    for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(buffer.Push(NumberedImage(i)));
    EXPECT_TRUE(buffer.IsFull());
    EXPECT_FALSE(buffer.Push(NumberedImage(10)));
    EXPECT_EQ(buffer.Count(), 10u);
    for (uint16_t i = 0; i < 10; ++i) {
        ASSERT_FALSE(buffer.IsEmpty());
        EXPECT_EQ(buffer.Front()->Pixels()[0], i);
        EXPECT_TRUE(buffer.Pop());
    }
    EXPECT_FALSE(buffer.Pop());
    EXPECT_EQ(buffer.Front(), nullptr);
    EXPECT_EQ(buffer.Reserved(), 1);
}

TEST(FpdImageListTest, CapacityFollowsTheTemplate)
{
    CFpdImageList<5> list;
    for (uint16_t i = 0; i < 5; ++i) ASSERT_TRUE(list.Push(NumberedImage(i)));
    EXPECT_TRUE(list.IsFull());
    const Image sixth = NumberedImage(5);
    EXPECT_FALSE(list.Push(&sixth));
    EXPECT_EQ(list.Capacity(), 5u);
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.Push(static_cast<const Image*>(nullptr)));
}

TEST(FpdImageListTest, PushStoresACopy)
{
    CFpdImageList<10> list;
    Image image = NumberedImage(7);
    ASSERT_TRUE(list.Push(image));
    image.Pixels()[0] = 8;
    EXPECT_EQ(list.Front()->Pixels()[0], 7);
    EXPECT_NE(list.Front()->Pixels(), image.Pixels());
}

// PushTaken hands over the image itself: the list holds the very pixels that
// were pushed, and the caller gets a popped image's memory back to refill.
// A refused push leaves the image as it was.
TEST(FpdImageListTest, PushTakenStoresTheImageItselfAndGivesBackSpareMemory)
{
    CFpdImageList<1> list;
    ASSERT_TRUE(list.Push(NumberedImage(1)));
    const uint16_t* spare = list.Front()->Pixels();
    ASSERT_TRUE(list.Pop());

    Image image = NumberedImage(2);
    image.SetKind(kImageKindPreview);
    const uint16_t* pushed = image.Pixels();
    ASSERT_TRUE(list.PushTaken(image));
    ASSERT_NE(list.Front(), nullptr);
    EXPECT_EQ(list.Front()->Pixels(), pushed);
    EXPECT_EQ(list.Front()->Pixels()[0], 2);
    EXPECT_EQ(list.Front()->Kind(), kImageKindPreview);
    EXPECT_EQ(image.Pixels(), spare);

    Image refused = NumberedImage(3);
    const uint16_t* kept = refused.Pixels();
    EXPECT_FALSE(list.PushTaken(refused));
    EXPECT_EQ(refused.Pixels(), kept);
    EXPECT_EQ(refused.Pixels()[0], 3);
    EXPECT_EQ(list.Front()->Pixels()[0], 2);
}

// A popped image is kept and the next push of the same size fills its
// pixel memory: the new image's pixels, properties and kind, nothing of the
// old one's.
TEST(FpdImageListTest, PushAfterPopReusesThePoppedImageMemory)
{
    CFpdImageList<10> list;
    Image first = NumberedImage(1);
    first.Properties().SetText(271, "old");
    first.SetKind(kImageKindPreview);
    ASSERT_TRUE(list.Push(first));
    const uint16_t* storage = list.Front()->Pixels();
    ASSERT_TRUE(list.Pop());
    EXPECT_TRUE(list.IsEmpty());
    ASSERT_TRUE(list.Push(NumberedImage(2)));
    const Image* front = list.Front();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->Pixels(), storage);
    EXPECT_EQ(std::vector<uint16_t>(front->Pixels(), front->Pixels() + 4), (std::vector<uint16_t>{2, 0, 0, 2}));
    EXPECT_EQ(front->Properties().Find(271), nullptr);
    EXPECT_EQ(front->Kind(), kImageKindNormal);
    EXPECT_EQ(list.Count(), 1u);
}

// The spares are bounded, never count as held images, and go with Clear.
TEST(FpdImageListTest, SparesAreBoundedAndCleared)
{
    CSafeList<Image, 10> list;
    for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(list.Push(NumberedImage(i)));
    EXPECT_FALSE(list.Push(NumberedImage(10)));
    for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(list.Pop());
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.SpareCount(), 4u);
    // Pushes take the spares first; a push onto the full list is refused
    // before anything is copied.
    for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(list.Push(NumberedImage(i)));
    EXPECT_EQ(list.SpareCount(), 0u);
    EXPECT_FALSE(list.Push(NumberedImage(10)));
    EXPECT_EQ(list.SpareCount(), 0u);
    EXPECT_EQ(list.Front()->Pixels()[0], 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.SpareCount(), 0u);
    EXPECT_EQ(list.Front(), nullptr);

    // Reserved spares are made ahead, bounded the same way, and a push takes
    // one with its own content.
    int made = 0;
    const auto make = [&made](Image& image) {
        image = NumberedImage(9);
        ++made;
    };
    list.Reserve(2, make);
    EXPECT_EQ(list.SpareCount(), 2u);
    list.Reserve(10, make);
    EXPECT_EQ(list.SpareCount(), 4u);
    // Only the missing spares are made.
    EXPECT_EQ(made, 4);
    EXPECT_EQ(list.Count(), 0u);
    ASSERT_TRUE(list.Push(NumberedImage(3)));
    EXPECT_EQ(list.SpareCount(), 3u);
    EXPECT_EQ(list.Front()->Pixels()[0], 3);
}

// A consumer that fell behind by a whole list and caught up again: the next
// burst of ten pushes, by swap or by copy, refills the memory of the ten
// images popped, not new memory, and each image still comes out as pushed.
TEST(FpdImageListTest, ABurstAsDeepAsTheListRefillsTheMemoryOfTheLastBurst)
{
    CFpdImageList<10> list;
    std::set<const uint16_t*> memory;
    for (uint16_t i = 0; i < 10; ++i) {
        Image image = NumberedImage(i);
        memory.insert(image.Pixels());
        ASSERT_TRUE(list.PushTaken(image));
    }
    for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(list.Pop());
    EXPECT_EQ(list.KeptCount(), 10u);
    // By swap: the caller gets popped memory back for each push.
    Image producer = NumberedImage(20);
    const uint16_t* producerOwn = producer.Pixels();
    for (uint16_t i = 0; i < 10; ++i) {
        producer.Assign(2, 2, nullptr, 0);
        ASSERT_NE(producer.Pixels(), nullptr) << i;
        producer.Pixels()[0] = static_cast<uint16_t>(20 + i);
        ASSERT_TRUE(list.PushTaken(producer));
        EXPECT_EQ(memory.count(producer.Pixels()), 1u) << i;
    }
    for (uint16_t i = 0; i < 10; ++i) {
        ASSERT_NE(list.Front(), nullptr);
        EXPECT_EQ(list.Front()->Pixels()[0], 20 + i);
        ASSERT_TRUE(list.Pop());
    }
    // By copy: every copy lands in memory popped before (the producer's
    // first image was among those popped).
    memory.insert(producerOwn);
    for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(list.Push(NumberedImage(static_cast<uint16_t>(40 + i))));
    for (uint16_t i = 0; i < 10; ++i) {
        ASSERT_NE(list.Front(), nullptr);
        EXPECT_EQ(memory.count(list.Front()->Pixels()), 1u) << i;
        EXPECT_EQ(list.Front()->Pixels()[0], 40 + i);
        ASSERT_TRUE(list.Pop());
    }
    list.Clear();
    EXPECT_EQ(list.KeptCount(), 0u);
    EXPECT_TRUE(list.IsEmpty());
}

// Memory is kept per size: a push of another size neither takes nor spoils
// it, and readied memory counts against what a stream asks for.
TEST(FpdImageListTest, KeptMemoryGoesOnlyToImagesOfItsSize)
{
    CFpdImageList<10> list;
    list.Reserve(2, 2, 2);
    EXPECT_EQ(list.KeptCount(), 2u);
    list.Reserve(2, 2, 2);
    EXPECT_EQ(list.KeptCount(), 2u);
    Image other;
    other.Assign(3, 1, nullptr, 0);
    ASSERT_TRUE(list.PushTaken(other));
    EXPECT_EQ(other.Pixels(), nullptr); // nothing of 3 x 1 kept
    EXPECT_EQ(list.KeptCount(), 2u);
    Image same = NumberedImage(5);
    ASSERT_TRUE(list.PushTaken(same));
    ASSERT_NE(same.Pixels(), nullptr);
    EXPECT_EQ(same.Width(), 2);
    EXPECT_EQ(list.KeptCount(), 1u);
    EXPECT_EQ(list.Front()->Width(), 3);
    // A stream of a new geometry frees what was kept of the old one.
    list.Reserve(3, 1, 1);
    EXPECT_EQ(list.KeptCount(), 1u);
    ASSERT_TRUE(list.Pop());
    ASSERT_TRUE(list.Pop());
    EXPECT_EQ(list.KeptCount(), 3u);
    list.Reserve(2, 2, 1);
    EXPECT_EQ(list.KeptCount(), 1u);
    Image next = NumberedImage(6);
    ASSERT_TRUE(list.PushTaken(next));
    EXPECT_EQ(next.Width(), 2);
    EXPECT_EQ(list.KeptCount(), 0u);
}

// out once, in push order.
TEST(FpdImageListTest, ProducerAndConsumerKeepTheOrder)
{
    constexpr uint16_t kImages = 500;
    CFpdImageList<10> list;
    std::vector<uint16_t> seen;
    std::thread consumer([&] {
        while (seen.size() < kImages) {
            if (list.IsEmpty()) {
                std::this_thread::yield();
                continue;
            }
            seen.push_back(list.Front()->Pixels()[0]);
            list.Pop();
        }
    });
    for (uint16_t i = 0; i < kImages;)
        if (list.Push(NumberedImage(i)))
            ++i;
        else
            std::this_thread::yield();
    consumer.join();
    ASSERT_EQ(seen.size(), kImages);
    for (uint16_t i = 0; i < kImages; ++i) EXPECT_EQ(seen[i], i);
}

TEST(FrameBacklogTest, KeepsItsBoundInOrderAndLeavesARefusedFrameWithTheCaller)
{
    CFrameBacklog<std::vector<uint16_t>> backlog;
    for (uint16_t i = 0; i < CFrameBacklog<std::vector<uint16_t>>::kMostWaiting; ++i)
        ASSERT_TRUE(backlog.Push(std::vector<uint16_t>(3, i)));
    std::vector<uint16_t> refused(3, 99);
    EXPECT_FALSE(backlog.Push(std::move(refused)));
    EXPECT_EQ(refused, std::vector<uint16_t>(3, 99)); // still the caller's, to report
    std::vector<uint16_t> frame;
    ASSERT_TRUE(backlog.Pop(frame));
    EXPECT_EQ(frame[0], 0);
    EXPECT_TRUE(backlog.Push(std::move(refused))); // room again
    std::vector<uint16_t> order;
    backlog.Clear([&](std::vector<uint16_t>&& dropped) { order.push_back(dropped[0]); });
    EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 99}));
    EXPECT_TRUE(backlog.Empty());
    EXPECT_FALSE(backlog.Pop(frame));
}

TEST(FrameBacklogTest, KeepsOrderAndBoundWhileItsFramesGoRoundItsStorageManyTimes)
{
    // Frames of a stream fill and empty the backlog at every depth, so that
    // its oldest frame sits at every place of its storage in turn.
    using Backlog = CFrameBacklog<std::unique_ptr<uint32_t>>;
    Backlog backlog;
    uint32_t pushed = 0;
    uint32_t popped = 0;
    for (size_t round = 0; round < 5 * Backlog::kMostWaiting; ++round) {
        const size_t depth = 1 + round % Backlog::kMostWaiting;
        while (backlog.Size() < depth) ASSERT_TRUE(backlog.Push(std::make_unique<uint32_t>(pushed++)));
        if (depth == Backlog::kMostWaiting) {
            auto refused = std::make_unique<uint32_t>(9999);
            EXPECT_FALSE(backlog.Push(std::move(refused)));
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(*refused, 9999u);
        }
        // Pops leave one fewer frame each round than were pushed, so that
        // the oldest moves on by a varying step.
        for (size_t i = 0; i + 1 < depth || (depth == 1 && i == 0); ++i) {
            std::unique_ptr<uint32_t> frame;
            ASSERT_TRUE(backlog.Pop(frame));
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(*frame, popped++);
        }
    }
    std::vector<uint32_t> dropped;
    backlog.Clear([&](std::unique_ptr<uint32_t>&& frame) { dropped.push_back(*frame); });
    std::vector<uint32_t> expected;
    for (uint32_t n = popped; n < pushed; ++n) expected.push_back(n);
    EXPECT_EQ(dropped, expected);
    EXPECT_TRUE(backlog.Empty());
    EXPECT_EQ(backlog.Size(), 0u);
    std::unique_ptr<uint32_t> none;
    EXPECT_FALSE(backlog.Pop(none));
}

} // namespace
