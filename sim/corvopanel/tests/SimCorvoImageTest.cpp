// The simulated Corvo panel's frames: each kind at its product's scale
// composed exactly to the pixel function, the random loss and its seed,
// packets doubled, swapped and cut short at random, the link broken halfway
// through a frame, the held frame and its re-sends (requests 7 and 36) with
// their records, and ack pacing by complete acknowledgements (a re-request
// restarts the wait for its frame's). The driver's side here places packets
// by number (single drive) and acknowledges each control frame, its byte 24
// set while packets of the frame are missing.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/util/ByteOrder.h"
#include "sim/corvopanel/tests/SimCorvoFixture.h"
#include "sim/q2panel/SimQ2Pixels.h"

namespace simcorvo {

namespace {

// One frame as the driver's side got it.
struct Received {
    // Sized and zero-filled by ImageOf when the frame is first heard of, so the stretch of a
    // packet that never came keeps its zeros.
    std::vector<uint16_t> pixels;
    // Distinct packet numbers. Repeats and re-sends do not make it grow, so its size against Count
    // tells whether the frame is complete.
    std::set<uint16_t> packets;
    std::vector<uint16_t> order; // packet numbers as they came
    int32_t packetFrames = 0; // packets counted with repeats
    // Counts control frames whose byte 16 is 1; a control frame with another value there counts as
    // an end. A re-send by request 7 adds an end but no begin.
    int32_t begins = 0;
    int32_t ends = 0;
};

// Stream and Ask make the panel send, OnFrame sorts what arrives into `images` and acknowledges
// it, and the tests look at copies taken with Image once the panel has settled.
class SimCorvoImageTest : public SimCorvoFixture {
protected:
    void SetUp() override
    {
        SimCorvoFixture::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so it has to be asked for
        // here before the panel is used.
        if (HasFatalFailure()) return;
        Lenient();
        UseProduct(12);
    }

    // Switches the panel to another product and takes over its sizes. Call it before anything is
    // streamed: an image already in `images` keeps the size it was created with.
    void UseProduct(int32_t productNo)
    {
        SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
        fields.productNo = productNo;
        ASSERT_TRUE(panel->SetFields(SimCorvoBlock::Both, fields));
        simq2::CSimQ2Panel* core = simq2::CSimQ2Panel::Reach(kSimCorvoPanelName, kCorvoFamily);
        ASSERT_NE(core, nullptr);
        // Read after SetFields, because the sizes go with the product number. The sink cuts its
        // packets by the same values that OnFrame places them by.
        geometry = core->Geometry();
        sink.bytesPerPacket = geometry.bytesPerPacket;
        sink.divisor = geometry.previewDivisor;
        sink.keepOnlyControl = true;
        sink.onFrame = [this](const Bytes& frame) { OnFrame(frame); };
    }

    void OnFrame(const Bytes& frame)
    {
        // The bytes 55 AB that open a command answer read as 0xAB55 in little-endian order. Such
        // answers carry no image and stay with the sink, where AnswersTo finds them.
        const uint16_t word = ReadLe16(frame.data());
        if (word == 0xAB55) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (word == 0xABBA) {
            const bool preview = frame[19] == 0x11;
            // In a control frame byte 19 is the image kind and bytes 20 and 21 are the frame
            // number; in a packet the frame number sits in bytes 8 and 9.
            Received& image = ImageOf(preview, ReadLe16(&frame[20]));
            ++(frame[16] == 1 ? image.begins : image.ends);
            // The acknowledgement is the control frame's own first 34 bytes sent back, with byte
            // 23 set to 1 and byte 24 telling whether packets are missing.
            Bytes ack(frame.begin(), frame.begin() + 34);
            ack[23] = 1;
            // Only an end can report missing packets. The set holds the packets of all passes, so
            // a frame that lost 10 to 12 counts as complete at the end of a re-send that brings
            // just these.
            ack[24] = frame[16] == 2 && static_cast<int32_t>(image.packets.size()) < Count(preview) ? 1 : 0;
            // Sent with `mutex` held. The mutex is not recursive, so this call must not lead back
            // into OnFrame on the same thread.
            if (echo) connection.SendImageChannel(ack.data(), static_cast<uint16_t>(ack.size()));
            return;
        }
        const bool preview = word == 0xAB11;
        Received& image = ImageOf(preview, ReadLe16(&frame[8]));
        const uint16_t packetNo = ReadLe16(&frame[4]);
        ++image.packetFrames;
        image.packets.insert(packetNo);
        image.order.push_back(packetNo);
        const int32_t ppp = preview ? geometry.previewPixelsPerPacket : geometry.pixelsPerPacket;
        for (int32_t j = 0; j < ppp; ++j) {
            // Packet n starts at pixel n * ppp, whatever the order of arrival: with p pixels to a
            // packet, number 3 fills 3p to 4p - 1. Pixels past the end of the frame are left out.
            const size_t at = static_cast<size_t>(packetNo) * ppp + j;
            if (at < image.pixels.size()) image.pixels[at] = ReadLe16(&frame[16 + 2 * j]);
        }
    }

    int32_t Count(bool preview) const { return preview ? geometry.previewPacketCount : geometry.packetCount; }

    // The caller holds `mutex`. The preview flag is part of the key, so a preview and a full frame
    // of the same number stay apart.
    Received& ImageOf(bool preview, uint16_t frameNo)
    {
        Received& image = images[{preview, frameNo}];
        if (image.pixels.empty())
            image.pixels.assign(preview ? size_t(geometry.previewWidth) * geometry.previewHeight
                                        : size_t(geometry.width) * geometry.height,
                                0);
        return image;
    }
    // Returns a copy, so the test can look at it without the lock. A frame that never came gives
    // an empty Received with all counts 0, which is how the tests see that a frame has not begun.
    Received Image(bool preview, uint16_t frameNo)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return images[{preview, frameNo}];
    }
    // Needed before a frame number is streamed again for a fresh count; otherwise the new packets,
    // begins and ends add to those of the earlier pass.
    void Forget()
    {
        std::lock_guard<std::mutex> lock(mutex);
        images.clear();
    }

    /// A frame `frameNo` of `kind`, streamed and settled.
    void Stream(uint8_t kind, uint16_t frameNo, std::vector<int32_t> drop = {})
    {
        SimCorvoFrameJob job;
        job.imageKind = kind;
        job.frameNo = frameNo;
        job.drop = std::move(drop);
        panel->StreamFrame(job);
        ASSERT_TRUE(Settle());
    }
    /// Sends a request (lenient numbering) and settles.
    void Ask(uint8_t command, const Bytes& payload)
    {
        // The number is raised first, so the first request of a test goes out with 2. It wraps
        // from 255 to 0.
        ASSERT_TRUE(Send(Request(++seqNo, command, payload)));
        ASSERT_TRUE(Settle());
    }
    /// The result bytes of the answers to `command`.
    std::vector<int> AnswersTo(uint8_t command)
    {
        std::vector<int> out;
        for (const Bytes& frame : sink.Frames())
            if (frame.size() > 10 && ReadLe16(frame.data()) == 0xAB55 && frame[10] == command) out.push_back(frame[9]);
        return out;
    }
    void SetLoss(double rate, uint32_t seed)
    {
        // Works on a copy of the current settings, so the lenient numbering from SetUp and
        // whatever else the test has set stay as they are.
        SimCorvoSettings settings = panel->Settings();
        settings.lossRate = rate;
        settings.lossSeed = seed;
        panel->SetSettings(settings);
    }

    simq2::SimQ2Geometry geometry;
    std::mutex mutex;
    // Keyed by preview flag and frame number. OnFrame fills it as frames arrive, so it is touched
    // only under `mutex`.
    std::map<std::pair<bool, uint16_t>, Received> images;
    bool echo = true;
    uint8_t seqNo = 1;
};

struct KindCase {
    const char* name;
    int32_t productNo;
    uint8_t kind;
    int32_t width;  // of the frame the driver composes
    int32_t height;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of
// its raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SimCorvoKindTest : public SimCorvoImageTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SimCorvoKindTest, AFrameOfEachKindComposesToThePixelFunctionAtItsScale)
{
    const KindCase& c = GetParam();
    // SetUp has already chosen product 12; this changes it for the case before the first frame, so
    // ImageOf allocates at the right size.
    UseProduct(c.productNo);
    const bool preview = c.kind == 0x11;
    const SimCorvoStream stream = preview ? SimCorvoStream::Preview : SimCorvoStream::Main;
    EXPECT_EQ(panel->FrameSize(stream), std::make_pair(c.width, c.height));
    Stream(c.kind, 300);

    const Received image = Image(preview, 300);
    EXPECT_EQ(image.begins, 1);
    EXPECT_EQ(image.ends, 1);
    EXPECT_EQ(image.packetFrames, Count(preview));
    EXPECT_EQ(static_cast<int32_t>(image.packets.size()), Count(preview));
    ASSERT_EQ(image.pixels.size(), size_t(c.width) * c.height);
    EXPECT_TRUE(image.pixels == panel->FramePixels(stream, 300));
    const uint32_t d = preview ? static_cast<uint32_t>(geometry.previewDivisor) : 1u;
    // Column 7 of row 5, which is index 1024 * 5 + 7 = 5127 in a full frame and 512 * 5 + 7 = 2567
    // in the preview of product 12. It ties the image to the pixel function itself and not just to
    // FramePixels.
    EXPECT_EQ(image.pixels[size_t(c.width) * 5 + 7], simq2::SimQ2PreviewPixel(7, 5, 300, d, 16));

    const auto acks = panel->Acks();
    // One acknowledgement for the begin and one for the end, so index 1 is the end's.
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].imageKind, c.kind);
    EXPECT_EQ(acks[1].byte24, 0);
    // Acknowledged complete: nothing is held any more.
    EXPECT_FALSE(panel->HeldFrame().held);
    EXPECT_EQ(panel->HeldFrame().frameNo, 300);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimCorvoKindTest,
                         ::testing::Values(KindCase{"preview12", 12, 0x11, 512, 512},
                                           KindCase{"preview45", 45, 0x11, 384, 384},
                                           KindCase{"first", 12, 0x21, 1024, 1024},
                                           KindCase{"second", 12, 0x22, 1024, 1024},
                                           KindCase{"third", 12, 0x23, 1024, 1024},
                                           KindCase{"preExpose", 12, 0x33, 1024, 1024},
                                           KindCase{"dark", 12, 0xCD, 1024, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimCorvoImageTest, AFrameWithoutAnImageIsItsTwoControlFramesOnly)
{
    // OnFrame takes just kind 0x11 for a preview, so this frame is found among the full ones.
    Stream(0x66, 9);
    const Received image = Image(false, 9);
    EXPECT_EQ(image.begins, 1);
    EXPECT_EQ(image.ends, 1);
    EXPECT_EQ(image.packetFrames, 0);
    EXPECT_EQ(panel->StreamedFrames().at(0).packetsSent, 0);
}

TEST_F(SimCorvoImageTest, TheRandomLossFollowsItsSeedAndTheHeldFrameIsResentInPartsAndWhole)
{
    SetLoss(0.02, 7);
    Stream(0x22, 40);
    const Received lossy = Image(false, 40);
    const auto streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 1u);
    const int32_t lost = streamed[0].packetsLost;
    // At a rate of 0.02 about one packet in 50 is lost. The bounds are wide, so the test does not
    // hang on the exact draw of seed 7.
    EXPECT_GT(lost, 20);
    EXPECT_LT(lost, 160);
    EXPECT_EQ(static_cast<int32_t>(lossy.packets.size()), Count(false) - lost);
    // Incomplete: still held.
    ASSERT_EQ(panel->Acks().back().byte24, 1);
    EXPECT_TRUE(panel->HeldFrame().held);

    // The same seed loses the same packets again.
    std::set<uint16_t> firstRun = lossy.packets;
    Forget();
    // The rate goes to 0 and back with the seed unchanged. After that the draw starts over, as the
    // equal set of lost packets below shows.
    SetLoss(0.0, 7);
    SetLoss(0.02, 7);
    panel->ClearLog();
    Stream(0x22, 40);
    EXPECT_EQ(Image(false, 40).packets, firstRun);

    // Request 7 for every packet: 0x80, the packets again (no begin), an end
    // of the same number and kind; nothing lost now.
    SetLoss(0.0, 7);
    panel->ClearLog();
    sink.Clear();
    // Two big-endian words, the first and the last packet asked for: 0x0000 and 0x0FFF, that is 0
    // to 4095.
    Ask(0x07, {0x00, 0x00, 0x0F, 0xFF});
    EXPECT_EQ(AnswersTo(0x07), std::vector<int>{0x80});
    const Received mended = Image(false, 40);
    EXPECT_EQ(mended.begins, 1);
    // One end from the lossy frame and one from the re-send. The begin is still the lossy frame's,
    // and its packets count together with the re-sent ones.
    EXPECT_EQ(mended.ends, 2);
    EXPECT_TRUE(mended.pixels == panel->FramePixels(SimCorvoStream::Main, 40));
    ASSERT_FALSE(panel->Acks().empty());
    EXPECT_EQ(panel->Acks().back().controlType, 2);
    EXPECT_EQ(panel->Acks().back().imageKind, 0x22);
    EXPECT_EQ(panel->Acks().back().byte24, 0);
    EXPECT_FALSE(panel->HeldFrame().held);

    // Nothing held: the next request 7 is answered, nothing re-sent.
    Ask(0x07, {0x00, 0x08, 0x00, 0x0C});
    // The sink was last cleared before the first request, so both answers are listed. A request 7
    // with no frame held is still answered 0x80; only `resent` in its record shows the difference.
    EXPECT_EQ(AnswersTo(0x07), (std::vector<int>{0x80, 0x80}));
    EXPECT_EQ(Image(false, 40).ends, 2);
    const auto records = panel->ReRequests();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].command, 0x07);
    EXPECT_EQ(records[0].first, 0);
    EXPECT_EQ(records[0].last, 0x0FFF);
    EXPECT_EQ(records[0].frameNo, 40);
    EXPECT_TRUE(records[0].resent);
    EXPECT_EQ(records[1].first, 8);
    EXPECT_EQ(records[1].last, 12);
    EXPECT_FALSE(records[1].resent);
}

TEST_F(SimCorvoImageTest, PacketsDoubledSwappedAndCutShortAtRandomFollowTheSeed)
{
    SimCorvoSettings settings = panel->Settings();
    settings.duplicateRate = 0.01;
    settings.reorderRate = 0.01;
    settings.lossSeed = 11;
    panel->SetSettings(settings);
    Stream(0x22, 60);
    const Received image = Image(false, 60);
    // Every packet came, some twice, some before their predecessor; the
    // frame composes all the same.
    EXPECT_EQ(static_cast<int32_t>(image.packets.size()), Count(false));
    // Nothing is lost here, so every packet above the frame's count is a repeat.
    const int32_t doubled = image.packetFrames - Count(false);
    EXPECT_GT(doubled, 10);
    EXPECT_LT(doubled, 100);
    int32_t swapped = 0;
    for (size_t i = 1; i < image.order.size(); ++i)
        if (image.order[i] + 1 == image.order[i - 1]) ++swapped;
    EXPECT_GT(swapped, 10);
    EXPECT_LT(swapped, 100);
    EXPECT_TRUE(image.pixels == panel->FramePixels(SimCorvoStream::Main, 60));
    ASSERT_EQ(panel->StreamedFrames().size(), 1u);
    EXPECT_FALSE(panel->StreamedFrames()[0].intact);
    EXPECT_EQ(panel->StreamedFrames()[0].packetsSent, image.packetFrames);
    EXPECT_EQ(panel->StreamedFrames()[0].packetsLost, 0);
    // The same seed draws the same again.
    panel->SetSettings(SimCorvoSettings{});
    panel->SetSettings(settings);
    Stream(0x22, 61);
    // Frame 61 has other pixels than frame 60, so the order of the packet numbers is compared,
    // which shows the swaps and the repeats alike.
    EXPECT_EQ(Image(false, 61).order, image.order);

    // Cut short: the driver's side gets out of step behind each cut packet
    // and misses packets; the end still comes, acknowledged incomplete.
    settings.duplicateRate = 0.0;
    settings.reorderRate = 0.0;
    settings.truncateRate = 0.005;
    panel->SetSettings(settings);
    Stream(0x22, 62);
    const Received cut = Image(false, 62);
    EXPECT_LT(static_cast<int32_t>(cut.packets.size()), Count(false));
    EXPECT_EQ(cut.ends, 1);
    EXPECT_EQ(panel->Acks().back().byte24, 1);
    EXPECT_FALSE(panel->StreamedFrames().back().intact);
}

TEST_F(SimCorvoImageTest, TheLinkBreaksOnceHalfwayThroughTheNextFullFrame)
{
    SimCorvoSettings settings = panel->Settings();
    settings.loseLinkMidFrame = true;
    panel->SetSettings(settings);
    Stream(0x11, 80); // a preview goes whole
    EXPECT_EQ(Image(true, 80).ends, 1);
    EXPECT_FALSE(panel->Status().linkLost);
    Stream(0x22, 81);
    const Received half = Image(false, 81);
    EXPECT_EQ(half.begins, 1);
    EXPECT_EQ(half.ends, 0);
    EXPECT_EQ(static_cast<int32_t>(half.packets.size()), Count(false) / 2);
    // The first half went out in order from 0: of 100 packets the 50 numbered 0 to 49 would come,
    // so the highest is half the count less one.
    EXPECT_EQ(*half.packets.rbegin(), Count(false) / 2 - 1);
    EXPECT_TRUE(panel->Status().linkLost);
    // The panel clears the setting when it breaks the link, which is why frame 82 goes through
    // whole without the test changing it.
    EXPECT_FALSE(panel->Settings().loseLinkMidFrame);

    panel->RestoreLink();
    ASSERT_TRUE(Settle());
    Stream(0x22, 82);
    EXPECT_EQ(Image(false, 82).ends, 1);
    EXPECT_EQ(static_cast<int32_t>(Image(false, 82).packets.size()), Count(false));
}

TEST_F(SimCorvoImageTest, APacketRangeIsResentAndLostAgainAtTheLossRate)
{
    Stream(0x21, 5, {10, 11, 12});
    ASSERT_TRUE(panel->HeldFrame().held);
    Ask(0x07, {0x00, 0x08, 0x00, 0x0C});
    Received image = Image(false, 5);
    // The frame came without 3 packets and the range 8 to 12, both ends included, brings 5. That
    // is 2 more than the count, since 8 and 9 come twice.
    EXPECT_EQ(image.packetFrames, Count(false) - 3 + 5);
    EXPECT_EQ(image.ends, 2);
    EXPECT_TRUE(image.pixels == panel->FramePixels(SimCorvoStream::Main, 5));

    // Everything lost: the range's end comes, its packets do not.
    SetLoss(1.0, 3);
    Stream(0x21, 6);
    Ask(0x07, {0x00, 0x08, 0x00, 0x0C});
    image = Image(false, 6);
    EXPECT_EQ(image.packetFrames, 0);
    // The loss takes packets only. Begin and end still come at a rate of 1.0, so the frame and the
    // re-send each give an end.
    EXPECT_EQ(image.ends, 2);
    EXPECT_TRUE(panel->HeldFrame().held);
    // The last record is the re-send's own, and it lost all 5 packets of the range 8 to 12.
    EXPECT_EQ(panel->StreamedFrames().back().packetsLost, 5);

    // Packets lost always: in the frame and in each re-send of it.
    SimCorvoSettings settings = panel->Settings();
    settings.lossRate = 0.0;
    settings.lostAlways = {9, 11};
    panel->SetSettings(settings);
    Stream(0x21, 7);
    Ask(0x07, {0x00, 0x08, 0x00, 0x0C});
    image = Image(false, 7);
    // The frame lacks 9 and 11, and the re-send of 8 to 12 brings only 8, 10 and 12: two fewer,
    // then three more.
    EXPECT_EQ(image.packetFrames, Count(false) - 2 + 3);
    EXPECT_EQ(image.packets.count(9) + image.packets.count(11), 0u);
    EXPECT_EQ(panel->StreamedFrames().back().packetsLost, 2);
}

TEST_F(SimCorvoImageTest, RequestThirtySixSendsTheWholeFrameOfItsNumberAgain)
{
    Stream(0xCD, 77, {0});
    // Clears the first pass, so the counts below come from the re-send alone.
    Forget();
    // The frame number is in bytes 2 and 3, high byte first, here 77. Unlike request 7, this
    // request brings a begin as well, and the packet dropped the first time comes too.
    Ask(0x24, {0x00, 0x00, 0x00, 77, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(AnswersTo(0x24), std::vector<int>{0x80});
    const Received image = Image(false, 77);
    EXPECT_EQ(image.begins, 1);
    EXPECT_EQ(image.ends, 1);
    EXPECT_EQ(static_cast<int32_t>(image.packets.size()), Count(false));
    EXPECT_TRUE(image.pixels == panel->FramePixels(SimCorvoStream::Main, 77));
    const auto streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[1].imageKind, 0xCD);
    EXPECT_EQ(streamed[1].imageId, streamed[0].imageId);
    ASSERT_EQ(panel->ReRequests().size(), 1u);
    EXPECT_EQ(panel->ReRequests()[0].command, 0x24);
    EXPECT_EQ(panel->ReRequests()[0].frameNo, 77);
}

TEST_F(SimCorvoImageTest, MalformedReRequestsAreRefusedAsViolations)
{
    // Packet 3 is missing, so a frame is held and could be re-sent; the refusals below come from
    // the payloads.
    Stream(0x22, 1, {3});
    // The range runs backwards, from 5 to 2. The next two requests are too short, with two bytes
    // where request 7 takes four and request 36 eight.
    Ask(0x07, {0x00, 0x05, 0x00, 0x02});
    Ask(0x07, {0x00, 0x05});
    Ask(0x24, {0x00, 0x00});
    EXPECT_EQ(AnswersTo(0x07), (std::vector<int>{0xC2, 0xC2}));
    EXPECT_EQ(AnswersTo(0x24), std::vector<int>{0xC2});
    EXPECT_EQ(panel->Violations().size(), 3u);
    EXPECT_EQ(Image(false, 1).ends, 1);
}

TEST_F(SimCorvoImageTest, AckPacedFramesWaitForACompleteAcknowledgement)
{
    SimCorvoSettings settings = panel->Settings();
    settings.ackPaced = true;
    // Far longer than the test lets the tick run, so only a complete acknowledgement can release
    // the second frame.
    settings.ackTimeoutMs = 100000;
    panel->SetSettings(settings);
    SimCorvoFrameJob job;
    job.imageKind = 0x22;
    job.drop = {5};
    panel->SetNextFrameNumber(SimCorvoStream::Main, 20);
    panel->StreamFrames(job, 2, 0);
    ASSERT_TRUE(Settle());
    // The first frame ended incomplete: the second waits for its re-send.
    EXPECT_EQ(panel->StreamedFrames().size(), 1u);
    EXPECT_EQ(Image(false, 21).begins, 0);
    Ask(0x07, {0x00, 0x05, 0x00, 0x05});
    EXPECT_TRUE(Image(false, 20).pixels == panel->FramePixels(SimCorvoStream::Main, 20));
    // Three records: frame 20, its re-send, and frame 21, which went out once the re-send was
    // acknowledged complete.
    ASSERT_EQ(panel->StreamedFrames().size(), 3u);
    EXPECT_EQ(panel->StreamedFrames()[2].frameNo, 21);
    EXPECT_EQ(Image(false, 21).begins, 1);
    // The second frame's begin took the hold from the first.
    EXPECT_EQ(panel->HeldFrame().frameNo, 21);
    // The job drops packet 5 from both frames, so frame 21 ends incomplete as well and stays held.
    EXPECT_TRUE(panel->HeldFrame().held);
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(SimCorvoImageTest, AnAckPacedFrameAskedForAgainIsWaitedForAfreshFromTheReRequest)
{
    SimCorvoSettings settings = panel->Settings();
    settings.ackPaced = true;
    // The steps below are measured against these 100 ticks: 80, then the re-request, then 80 more,
    // then 40. The last step reaches 120 after the re-request and so passes the limit.
    settings.ackTimeoutMs = 100;
    settings.lostAlways = {5}; // the frame never completes
    panel->SetSettings(settings);
    SimCorvoFrameJob job;
    job.imageKind = 0x22;
    panel->SetNextFrameNumber(SimCorvoStream::Main, 30);
    panel->StreamFrames(job, 2, 0);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Advance(80));
    Ask(0x07, {0x00, 0x04, 0x00, 0x06});
    // The re-send ends although packet 5 was lost from it again, so its acknowledgement is
    // incomplete too.
    EXPECT_EQ(Image(false, 30).ends, 2);
    // 160 ticks after the frame, 80 after the re-request: still waiting.
    ASSERT_TRUE(Advance(80));
    EXPECT_EQ(Image(false, 31).begins, 0);
    EXPECT_TRUE(panel->Violations().empty());
    // The wait that the re-request began runs out: the stream goes on.
    ASSERT_TRUE(Advance(40));
    EXPECT_EQ(Image(false, 31).begins, 1);
    // (The re-send, ack-paced itself, waited for the same acknowledgement.)
    const std::vector<std::string> violations = panel->Violations();
    ASSERT_FALSE(violations.empty());
    // More than one entry may be there, but each must name frame 30. Frame 31 also lacks packet 5,
    // yet its own wait has not run out by now.
    for (const std::string& v : violations) EXPECT_EQ(v, "no acknowledgement of frame 30 in time");
}

} // namespace

} // namespace simcorvo
