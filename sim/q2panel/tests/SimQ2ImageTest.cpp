// Image streaming of the simulated Q2 panel: frames in both line orders,
// preview and full, composed on the driver's side by the tests' own
// placement (single drive: packet n at n x pixels-per-packet; dual drive:
// even row codes from the top, odd ones from the bottom, mirrored and
// reversed) and compared with the exported pixel function; the echoed
// control frames; the knobs; ack pacing.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2ImageStreamer.h"
#include "sim/q2panel/SimQ2Pixels.h"
#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

namespace {

// A handler of the tests' own: three full frames, 100 ticks apart, then a push.
constexpr uint8_t kCmdTestStream = 0xF6;
// Three default jobs queue behind one answer. The callback pushes 0xEB with the command's own code
// and 0x80, so a test can tell from the last frame in the sink that the whole stream has ended.
void HandleStream(CSimQ2Exchange& exchange)
{
    exchange.Answer(0x80);
    exchange.Stream({SimQ2FrameJob{}, SimQ2FrameJob{}, SimQ2FrameJob{}}, 100,
                    [](CSimQ2Exchange& done) { done.Push(0xEB, {kCmdTestStream, 0x80}); });
}
// A file-scope object, so it is constructed, and the handler registered, before any test body
// runs.
const SimQ2HandlerRegistration kStream(kCmdTestStream, &HandleStream);

// A transfer-step handler of the tests' own on the image channel.
int g_steps = 0;
// Counts a step only when it arrives as one piece of 512 bytes; a step handed over cut or with its
// neighbours' bytes would leave the counter unchanged.
void HandleStep(CSimQ2Panel&, const uint8_t*, size_t length)
{
    if (length == 512) ++g_steps;
}
const SimQ2ImageFrameRegistration kStep(0xAB67, &HandleStep);

// One frame as the driver's side composes it.
struct Composed {
    // Row by row, width x height. An empty vector marks an image not yet laid out, which is how
    // ImageOf knows to size it.
    std::vector<uint16_t> pixels;
    std::vector<int> hits; // per packet number
    // Arrivals, counted before the packet number is checked, so doubled packets and numbers out of
    // range count too. The hits tell which packets came.
    int packets = 0;
    bool begun = false;
    bool ended = false;
};

// Composes frames as they arrive. The sink's callback fills images, controls and order under the
// mutex; a test waits with Settle or Advance, then reads them under the same mutex or takes a copy
// through Image.
class SimQ2ImageTest : public SimQ2Fixture {
protected:
    // Has to run before a test streams anything: it installs the callback, and the sizes used for
    // composing come from the geometry read here. The identity is set first because the geometry
    // follows the product number.
    void UseProduct(int32_t productNo)
    {
        SimQ2Identity identity = panel->Identity();
        identity.productNo = productNo;
        ASSERT_TRUE(panel->SetIdentity(identity));
        geometry = panel->Geometry();
        sink.bytesPerPacket = geometry.bytesPerPacket;
        sink.divisor = geometry.previewDivisor;
        sink.keepOnlyControl = true;
        sink.onFrame = [this](const Bytes& frame) { OnFrame(frame); };
    }

    // The first word sorts the frames: 0xABBA is a control frame, 0xAB55 is passed over because it
    // adds nothing to an image, 0xAB11 is a preview packet and whatever remains is placed as a
    // full-image packet.
    void OnFrame(const Bytes& frame)
    {
        const uint16_t word = ReadLe16(frame.data());
        std::lock_guard<std::mutex> lock(mutex);
        if (word == 0xABBA) {
            // Control frames share one word for both streams, so the image kind in byte 19
            // decides: 0x11 is a preview, other kinds count as full. The frame number stands at
            // byte 20, but at byte 8 in an image packet.
            const bool preview = frame[19] == 0x11;
            Composed& image = ImageOf(preview, ReadLe16(&frame[20]));
            (frame[16] == 1 ? image.begun : image.ended) = true;
            controls.push_back(frame);
            // The control frame is already recorded here, so a test with echo off can still pick
            // it from controls and send the echo itself later.
            if (!echo) return;
            // The echo is the control frame itself, cut at 1472 bytes, with bytes 23 and 24 filled
            // in.
            Bytes ack(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(frame.size(), 1472)));
            ack[23] = 1;
            // Byte 24 reports an incomplete image and is set for the end frame alone, since at the
            // begin frame packets are naturally still to come. With one packet dropped,
            // packetCount - 1 is below packetCount and the byte becomes 1.
            ack[24] = frame[16] == 2 && image.packets < PacketCount(preview) ? 1 : 0;
            connection.SendImageChannel(ack.data(), static_cast<uint16_t>(ack.size()));
            return;
        }
        if (word == 0xAB55) return;
        const bool preview = word == 0xAB11;
        Place(ImageOf(preview, ReadLe16(&frame[8])), preview, ReadLe16(&frame[4]), ReadLe16(&frame[6]), frame);
        order.push_back(ReadLe16(&frame[4]));
    }

    int PacketCount(bool preview) const { return preview ? geometry.previewPacketCount : geometry.packetCount; }

    // The caller must hold the mutex. The stream is part of the key because previews and full
    // images number their frames separately: frame 0 can exist in both. Whichever comes first,
    // packet or control frame, creates the image, so a packet ahead of its begin frame is kept.
    Composed& ImageOf(bool preview, uint16_t frameNo)
    {
        Composed& image = images[{preview, frameNo}];
        if (image.pixels.empty()) {
            const int w = preview ? geometry.previewWidth : geometry.width;
            const int h = preview ? geometry.previewHeight : geometry.height;
            image.pixels.assign(static_cast<size_t>(w) * h, 0);
            image.hits.assign(static_cast<size_t>(PacketCount(preview)), 0);
        }
        return image;
    }

    // Where a packet's pixels go, as a Q2 driver places them.
    void Place(Composed& image, bool preview, uint16_t packetNo, uint16_t rowCode, const Bytes& frame)
    {
        const int w = preview ? geometry.previewWidth : geometry.width;
        const int h = preview ? geometry.previewHeight : geometry.height;
        const int ppp = preview ? geometry.previewPixelsPerPacket : geometry.pixelsPerPacket;
        // Counted before the range check, so a packet with an impossible number still counts as
        // arrived although its pixels go nowhere.
        ++image.packets;
        if (packetNo >= image.hits.size()) return;
        ++image.hits[packetNo];
        const size_t total = static_cast<size_t>(w) * h;
        size_t offset = 0;
        bool reversed = false;
        // Example with two packets per row: packet 2 has row code 1, so it belongs to the bottom
        // row h - 1. Its column 2 % 2 = 0 is mirrored to 1, the right half, and its pixels are
        // reversed. Packet 3 then fills the left half. Row code 2 is row 1 from the top, row code
        // 3 is row h - 2.
        if (geometry.driveMode == 1) {
            const int perRow = w / ppp;
            int column = packetNo % perRow;
            int row = rowCode / 2;
            if (rowCode % 2 == 1) {
                row = h - 1 - rowCode / 2;
                column = perRow - 1 - column;
                reversed = true;
            }
            offset = static_cast<size_t>(row) * w + static_cast<size_t>(column) * ppp;
        } else {
            // Single drive needs no row code: packets follow each other without regard to row
            // ends.
            offset = static_cast<size_t>(packetNo) * ppp;
        }
        // Also catches an odd row code too large for the image: row turns negative, wraps to a
        // huge size_t, and the offset lands far beyond total.
        if (offset >= total) return;
        // The last packet may reach past the end of the image; its surplus pixels are left out.
        const size_t count = std::min<size_t>(ppp, total - offset);
        for (size_t j = 0; j < count; ++j) {
            // For a reversed packet the first pixel written is the packet's last, ppp - 1, and the
            // last written is its pixel 0. Pixels start at byte 16, two bytes each, so the frame
            // must hold 16 + 2 x ppp bytes.
            const size_t from = reversed ? ppp - 1 - j : j;
            image.pixels[offset + j] = ReadLe16(&frame[16 + 2 * from]);
        }
    }

    // Returns a copy, so the caller can inspect it without the lock. Don't call it while holding
    // the mutex, which is not recursive. Asking for a frame that never came adds an empty entry to
    // images.
    Composed Image(bool preview, uint16_t frameNo)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return images[{preview, frameNo}];
    }

    SimQ2Geometry geometry;
    // Guards images, controls and order, which the sink's callback writes while a test may be
    // reading them.
    std::mutex mutex;
    std::map<std::pair<bool, uint16_t>, Composed> images;
    std::vector<Bytes> controls;
    std::vector<uint16_t> order; // packet numbers in arrival order
    // When false, control frames are recorded but not answered. Set it before the stream starts.
    bool echo = true;
};

// Product and stream.
struct StreamCase {
    const char* name;
    int32_t productNo;
    bool preview;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class SimQ2StreamTest : public SimQ2ImageTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(SimQ2StreamTest, AFrameComposesToThePixelFunctionExactly)
{
    UseProduct(GetParam().productNo);
    const bool preview = GetParam().preview;
    SimQ2FrameJob job;
    job.imageKind = preview ? 0x11 : 0x22;
    // A number other than 0 makes the test notice a frame number that is lost on the way, as it
    // enters the pixel function, the image key and the echo.
    panel->SetNextFrameNumber(preview ? SimQ2Stream::Preview : SimQ2Stream::Main, 7);
    panel->StreamFrame(job);
    ASSERT_TRUE(Settle());

    const Composed image = Image(preview, 7);
    EXPECT_TRUE(image.begun);
    EXPECT_TRUE(image.ended);
    EXPECT_EQ(image.packets, PacketCount(preview));
    // The total alone could hide one lost packet behind one doubled packet; exactly one hit per
    // number cannot.
    EXPECT_TRUE(std::all_of(image.hits.begin(), image.hits.end(), [](int hits) { return hits == 1; }));
    const std::vector<uint16_t> expected = panel->FramePixels(preview ? SimQ2Stream::Preview : SimQ2Stream::Main, 7);
    ASSERT_EQ(image.pixels.size(), expected.size());
    EXPECT_TRUE(image.pixels == expected);
    const int w = preview ? geometry.previewWidth : geometry.width;
    const int h = preview ? geometry.previewHeight : geometry.height;
    // The image is checked a second time, against the pixel function for each x and y, so an error
    // shared by the panel's stream and its FramePixels would still show. Mismatches are counted to
    // give one failure instead of one per pixel.
    size_t mismatches = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t want = preview ? SimQ2PreviewPixel(x, y, 7, geometry.previewDivisor, geometry.bitDepth)
                                          : SimQ2FullPixel(x, y, 7, geometry.bitDepth);
            if (image.pixels[static_cast<size_t>(y) * w + x] != want) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0u);

    // Both control frames were echoed and the panel logged the echoes.
    const auto acks = panel->Acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].controlType, 1);
    EXPECT_EQ(acks[1].controlType, 2);
    EXPECT_EQ(acks[1].frameNo, 7);
    EXPECT_EQ(acks[1].imageKind, job.imageKind);
    EXPECT_EQ(acks[1].byte23, 1);
    EXPECT_EQ(acks[1].byte24, 0);
    const auto streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 1u);
    EXPECT_TRUE(streamed[0].intact);
    EXPECT_EQ(streamed[0].packetsSent, PacketCount(preview));
    EXPECT_TRUE(panel->Violations().empty());
}

// The last argument turns the case's name into the test's suffix, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Orders, SimQ2StreamTest,
                         ::testing::Values(StreamCase{"SingleDriveFull", 12, false},
                                           StreamCase{"SingleDrivePreview", 12, true},
                                           StreamCase{"DualDriveFull", 6, false},
                                           StreamCase{"DualDrivePreview", 6, true},
                                           // Preview steps of 4 and 8 pixels, and 14-bit pixels.
                                           StreamCase{"DivisorFourPreview", 41, true},
                                           StreamCase{"DivisorEightPreview", 45, true},
                                           StreamCase{"FourteenBitPreview", 11, true}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ2ImageTest, ControlFramesCarryTheFieldsADriverReads)
{
    UseProduct(12);
    SimQ2FrameJob job;
    job.imageKind = 0xCD;
    job.frameNo = 0x1234;
    job.imageId = 0x0A0B0C0D;
    job.exposureLine = 0x0102;
    panel->StreamFrame(job);
    ASSERT_TRUE(Settle());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(controls.size(), 2u);
    // Comparing all 34 bytes also pins the ones left at 0. Numbers go low byte first: frame number
    // 0x1234 becomes 34 12 at byte 20, and image id 0x0A0B0C0D becomes 0D 0C 0B 0A at byte 28.
    Bytes begin(34, 0);
    begin[0] = 0xBA;
    begin[1] = 0xAB;
    begin[4] = 34;
    begin[16] = 1;
    begin[19] = 0xCD;
    begin[20] = 0x34;
    begin[21] = 0x12;
    begin[26] = 0x02;
    begin[27] = 0x01;
    begin[28] = 0x0D;
    begin[29] = 0x0C;
    begin[30] = 0x0B;
    begin[31] = 0x0A;
    EXPECT_EQ(controls[0], begin);
    Bytes end = begin;
    // Begin and end differ in the control type alone.
    end[16] = 2;
    EXPECT_EQ(controls[1], end);
}

TEST_F(SimQ2ImageTest, FrameNumbersCountPerStreamAndImageIdsPerFrame)
{
    UseProduct(12);
    panel->SetNextImageId(40);
    SimQ2FrameJob full;
    SimQ2FrameJob preview;
    preview.imageKind = 0x11;
    panel->StreamFrame(full);
    panel->StreamFrame(preview);
    // Full, preview, full gives frame numbers 0, 0, 1, each stream counting for itself, while
    // image ids run on across both as 40, 41, 42.
    panel->StreamFrame(full);
    ASSERT_TRUE(Settle());
    const auto streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 3u);
    EXPECT_EQ(streamed[0].frameNo, 0);
    EXPECT_EQ(streamed[0].imageId, 40u);
    EXPECT_EQ(streamed[1].stream, SimQ2Stream::Preview);
    EXPECT_EQ(streamed[1].frameNo, 0);
    EXPECT_EQ(streamed[1].imageId, 41u);
    EXPECT_EQ(streamed[2].frameNo, 1);
    EXPECT_EQ(streamed[2].imageId, 42u);
    EXPECT_TRUE(Image(false, 1).ended);
}

TEST_F(SimQ2ImageTest, FrameNumbersWrapAt65536)
{
    UseProduct(12);
    // The frame number is a 16-bit field, so 65535 is the last value before 0.
    panel->SetNextFrameNumber(SimQ2Stream::Main, 65535);
    panel->StreamFrame(SimQ2FrameJob{});
    panel->StreamFrame(SimQ2FrameJob{});
    ASSERT_TRUE(Settle());
    const auto streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].frameNo, 65535);
    EXPECT_EQ(streamed[1].frameNo, 0);
}

TEST_F(SimQ2ImageTest, AnIncompleteFrameIsEchoedAsSuchAndLogged)
{
    UseProduct(12);
    SimQ2FrameJob job;
    job.drop = {5};
    panel->StreamFrame(job);
    ASSERT_TRUE(Settle());
    const auto acks = panel->Acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].byte24, 1);
    EXPECT_EQ(Image(false, 0).hits[5], 0);
    EXPECT_FALSE(panel->StreamedFrames()[0].intact);
    EXPECT_EQ(panel->StreamedFrames()[0].packetsSent, geometry.packetCount - 1);
}

TEST_F(SimQ2ImageTest, PacketsComeEarlyLateDoubledOrSwappedOnRequest)
{
    UseProduct(12);
    SimQ2FrameJob job;
    // The order list holds packets and no control frames, so packet 0 stands first there whether
    // it came before the begin frame or after it.
    job.early = {0};
    job.late = {9};
    job.duplicate = {3};
    job.swap = {{1, 2}};
    panel->StreamFrame(job);
    ASSERT_TRUE(Settle());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(std::vector<uint16_t>(order.begin(), order.begin() + 6), (std::vector<uint16_t>{0, 2, 1, 3, 3, 4}));
    EXPECT_EQ(order.back(), 9);
    // One more than the image has, for packet 3 sent twice; moving or swapping packets does not
    // change the count.
    EXPECT_EQ(order.size(), static_cast<size_t>(geometry.packetCount + 1));
    // Read directly because the test already holds the mutex that Image would lock.
    const Composed& image = images[{false, 0}];
    EXPECT_EQ(image.hits[3], 2);
    EXPECT_EQ(image.hits[9], 1);
}

TEST_F(SimQ2ImageTest, ThirteenFramesCanBeInFlight)
{
    UseProduct(12);
    SimQ2FrameJob job;
    job.sendEnd = false;
    job.drop.resize(static_cast<size_t>(geometry.packetCount) - 1);
    // Drops packets 1 up to the last, leaving packet 0, so thirteen open frames cost thirteen
    // packets. Without end frames, controls holds the thirteen begin frames.
    for (size_t i = 0; i < job.drop.size(); ++i) job.drop[i] = static_cast<int32_t>(i + 1); // one packet each
    for (int i = 0; i < 13; ++i) panel->StreamFrame(job);
    ASSERT_TRUE(Settle());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(images.size(), 13u);
    EXPECT_TRUE(std::none_of(images.begin(), images.end(), [](const auto& i) { return i.second.ended; }));
    EXPECT_EQ(controls.size(), 13u);
}

TEST_F(SimQ2ImageTest, OversizedControlFramesAreEchoedUpToTheDriversBuffer)
{
    UseProduct(12);
    SimQ2FrameJob job;
    job.controlLength = 100;
    panel->StreamFrame(job);
    ASSERT_TRUE(Settle());
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(controls.size(), 2u);
        EXPECT_EQ(controls[0].size(), 100u);
        EXPECT_EQ(ReadLe16(&controls[0][4]), 100);
    }
    EXPECT_EQ(panel->Acks().back().length, 100);

    // An echo whose length field claims more than the driver echoes counts
    // as the driver's 1472 bytes.
    Bytes echo(1472, 0);
    echo[0] = 0xBA;
    echo[1] = 0xAB;
    echo[4] = 0xD0; // 2000
    echo[5] = 0x07;
    echo[16] = 2;
    echo[23] = 1;
    // Sent straight to the image channel, past OnFrame, because OnFrame would never claim a length
    // larger than the frame it copies.
    ASSERT_TRUE(Send(echo, SimChannel::Image));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(panel->Acks().back().length, 1472);
}

TEST_F(SimQ2ImageTest, DriverBytesOnTheImageChannelAreCutByTheirWord)
{
    // The counter is shared by the whole file and outlives a test, so it starts from 0 here.
    g_steps = 0;
    // Three bytes that start no known frame. The panel has to skip them, log them as one malformed
    // entry and still find the step that follows.
    Bytes stream = Hex("01 02 03");
    Bytes step(512, 0);
    step[0] = 0x67;
    step[1] = 0xAB;
    step[4] = 0x00;
    step[5] = 0x02; // 512
    stream.insert(stream.end(), step.begin(), step.end());
    Bytes badAck(34, 0);
    badAck[0] = 0xBA;
    badAck[1] = 0xAB;
    badAck[4] = 34;
    badAck[16] = 2; // byte 23 left 0
    stream.insert(stream.end(), badAck.begin(), badAck.end());
    connection.ScriptSends(SimChannel::Image, 7, -1);
    ASSERT_TRUE(Send(stream, SimChannel::Image));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(g_steps, 1);
    const auto received = LogFrom(SimQ2Direction::FromDriver);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].verdict, SimQ2Verdict::Malformed);
    EXPECT_EQ(received[1].verdict, SimQ2Verdict::Executed);
    EXPECT_EQ(received[1].command, 0xAB67);
    EXPECT_EQ(received[2].verdict, SimQ2Verdict::Acknowledgement);
    // The bytes in front give the first violation. The echo with byte 23 at 0 gives the second,
    // although it is still logged as an acknowledgement.
    const auto violations = panel->Violations();
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[1].find("byte 23"), std::string::npos);
}

TEST_F(SimQ2ImageTest, AckPacedFramesWaitForTheDriversEcho)
{
    UseProduct(12);
    SimQ2Settings settings = panel->Settings();
    settings.ackPaced = true;
    settings.ackTimeoutMs = 3000;
    panel->SetSettings(settings);
    echo = false;
    Exchange(Sync(0));
    ASSERT_TRUE(Send(Request(1, kCmdTestStream)));
    // Five times the 100-tick interval, so the missing echo is what holds the second frame back.
    ASSERT_TRUE(Advance(500));
    EXPECT_EQ(panel->StreamedFrames().size(), 1u); // no echo: the second waits

    // The echo of the first frame's end lets the second go (its interval has passed).
    Bytes ack;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Begin and end of the first frame; the end frame is the one whose echo releases the next.
        ASSERT_EQ(controls.size(), 2u);
        ack = controls[1];
    }
    ack[23] = 1;
    ASSERT_TRUE(Send(ack, SimChannel::Image));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(panel->StreamedFrames().size(), 2u);

    // Without an echo the third goes after the acknowledgement time-out.
    ASSERT_TRUE(Advance(2999));
    EXPECT_EQ(panel->StreamedFrames().size(), 2u);
    // 2999 + 1 reaches the 3000 time-out exactly, checking the limit from both sides.
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(panel->StreamedFrames().size(), 3u);
    ASSERT_TRUE(Advance(3000)); // the third's time-out, then the finish push
    const auto frames = sink.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[9], 0xEB);
    EXPECT_EQ(panel->Violations().size(), 2u); // two frames without an echo in time
}

TEST_F(SimQ2ImageTest, UnpacedFramesFollowTheirInterval)
{
    UseProduct(12);
    Exchange(Sync(0));
    ASSERT_TRUE(Send(Request(1, kCmdTestStream)));
    // No time passes here: the first frame goes at once, the second at tick 100 and the third at
    // tick 200.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(panel->StreamedFrames().size(), 1u);
    ASSERT_TRUE(Advance(99));
    EXPECT_EQ(panel->StreamedFrames().size(), 1u);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(panel->StreamedFrames().size(), 2u);
    ASSERT_TRUE(Advance(100));
    EXPECT_EQ(panel->StreamedFrames().size(), 3u);
    EXPECT_EQ(sink.Frames().back()[9], 0xEB); // the finish right after the last frame
}

TEST_F(SimQ2ImageTest, NoFramesFaultSkipsTheFramesButNotWhatFollows)
{
    UseProduct(12);
    panel->AddFault(SimQ2Fault::NoFrames(kCmdTestStream));
    Exchange(Sync(0));
    // Drops the answer to the synchronisation, so the two frames counted below are the command's
    // answer and the 0xEB push.
    sink.Clear();
    ASSERT_TRUE(Send(Request(1, kCmdTestStream)));
    ASSERT_TRUE(Advance(1000));
    EXPECT_TRUE(panel->StreamedFrames().empty());
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][9], 0xEB);
}

// The knobs that change a packet's bytes, on the built frame itself.
struct Packet {
    uint16_t word;
    // Read from byte 4, which in a control frame holds the length, so this field and rowCode mean
    // something for image packets only.
    uint16_t packetNo;
    uint16_t rowCode;
    size_t size;
};

// Cuts the built bytes back into frames. A control frame states its own length, but an image
// packet has its number in that place, so the caller supplies the lengths: sizes serves the first
// image packets in turn, packetSize the rest.
std::vector<Packet> Cut(const Bytes& bytes, size_t packetSize, std::vector<size_t> sizes)
{
    std::vector<Packet> packets;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const uint16_t word = ReadLe16(&bytes[at]);
        size_t size = packetSize;
        if (word == 0xABBA) size = ReadLe16(&bytes[at + 4]);
        else if (!sizes.empty()) {
            size = sizes.front();
            sizes.erase(sizes.begin());
        }
        packets.push_back({word, ReadLe16(&bytes[at + 4]), ReadLe16(&bytes[at + 6]), size});
        at += size;
    }
    return packets;
}

TEST(SimQ2BuildFrameTest, RowCodesPacketNumbersAndLengthsFollowTheKnobs)
{
    SimQ2Geometry geometry;
    ASSERT_TRUE(simq2::GeometryOf(6, 0, geometry));
    simq2::FrameOnWire frame;
    frame.job.rowCode = {{0, 4000}};
    frame.job.packetNo = {{1, 9999}};
    frame.job.lengthDelta = {{2, -4}};
    Bytes bytes;
    const int32_t sent = simq2::BuildFrame(geometry, frame, 4096, [&](const uint8_t* data, size_t length) {
        bytes.insert(bytes.end(), data, data + length);
    });
    EXPECT_EQ(sent, geometry.packetCount);
    // 18 bytes more than the payload: 16 stand before the pixels, the others after them.
    const size_t packetSize = static_cast<size_t>(geometry.bytesPerPacket) + 18;
    // Two control frames of 34 bytes, plus the packets, less the 4 bytes taken from packet 2.
    EXPECT_EQ(bytes.size(), 34u * 2 + packetSize * static_cast<size_t>(geometry.packetCount) - 4);
    const auto packets = Cut(bytes, packetSize, {packetSize, packetSize, packetSize - 4});
    ASSERT_GT(packets.size(), 5u);
    EXPECT_EQ(packets[0].word, 0xABBA);
    // The begin frame is entry 0, so packet n is entry n + 1. Each knob changes one field: packet
    // 1 is renumbered 9999 but keeps row code 0.
    EXPECT_EQ(packets[1].rowCode, 4000);
    EXPECT_EQ(packets[2].packetNo, 9999);
    EXPECT_EQ(packets[2].rowCode, 0); // dual drive: packets 0 and 1 are row code 0
    EXPECT_EQ(packets[3].packetNo, 2);
    EXPECT_EQ(packets[3].rowCode, 1);
    EXPECT_EQ(packets[4].packetNo, 3);
    EXPECT_EQ(packets[4].rowCode, 1);
}

TEST(SimQ2BuildFrameTest, PixelsAreMaskedToTheBitDepth)
{
    SimQ2Geometry geometry;
    ASSERT_TRUE(simq2::GeometryOf(11, 0, geometry)); // 14 bits, 352 pixels per packet
    ASSERT_EQ(geometry.bitDepth, 14);
    simq2::FrameOnWire frame;
    frame.frameNo = 3;
    // Drops everything from packet 2 on, leaving two packets, which cover x = 0 to 703 of row 0.
    for (int32_t i = 2; i < geometry.packetCount; ++i) frame.job.drop.push_back(i);
    Bytes bytes;
    simq2::BuildFrame(geometry, frame, 1 << 20, [&](const uint8_t* data, size_t length) {
        bytes.insert(bytes.end(), data, data + length);
    });
    const size_t packetSize = static_cast<size_t>(geometry.bytesPerPacket) + 18;
    ASSERT_EQ(bytes.size(), 34u * 2 + 2 * packetSize);
    bool anyHighBit = false;
    for (int packet = 0; packet < 2; ++packet) {
        const uint8_t* data = &bytes[34 + packet * packetSize + 16];
        for (int j = 0; j < geometry.pixelsPerPacket; ++j) {
            const uint16_t value = ReadLe16(data + 2 * j);
            const int x = packet * geometry.pixelsPerPacket + j;
            ASSERT_EQ(value, SimQ2FullPixel(x, 0, 3, 14)) << x;
            // Looks at the unmasked function: unless some pixel has bit 14 or 15 set, the
            // comparison above would pass without any masking.
            anyHighBit = anyHighBit || (SimQ2Pixel(x, 0, 3) & 0xC000) != 0;
            ASSERT_LT(value, 1 << 14);
        }
    }
    EXPECT_TRUE(anyHighBit); // the mask had work to do
}

TEST(SimQ2BuildFrameTest, TheGeometryFollowsTheProductCatalogue)
{
    SimQ2Geometry g;
    ASSERT_TRUE(simq2::GeometryOf(48, 0, g));
    EXPECT_EQ(g.width, 3072);
    // The figures agree: 3072 / 512 is 6 packets per row, and 18432 / 6 is 3072 rows.
    EXPECT_EQ(g.packetCount, 18432);
    EXPECT_EQ(g.pixelsPerPacket, 512);
    EXPECT_EQ(g.previewDivisor, 2);
    EXPECT_EQ(g.previewPixelsPerPacket, 256);
    ASSERT_TRUE(simq2::GeometryOf(41, 0, g));
    EXPECT_EQ(g.previewDivisor, 4);
    EXPECT_EQ(g.previewBytesPerPacket, 204);
    ASSERT_TRUE(simq2::GeometryOf(51, 0, g));
    EXPECT_EQ(g.previewDivisor, 8);
    EXPECT_EQ(g.previewBytesPerPacket, 178); // 1424 / 8, even
    EXPECT_EQ(g.previewPixelsPerPacket, 88);  // 712 / 8 = 89, made even
    // An unknown product number is refused, so callers must check the result before using the
    // geometry.
    EXPECT_FALSE(simq2::GeometryOf(9999, 0, g));
}

} // namespace

} // namespace simq2
