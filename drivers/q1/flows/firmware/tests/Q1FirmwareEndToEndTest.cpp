// Q1.so's firmware upgrade on the simulated Q1 panel (Q1PanelEndToEnd.h):
// the packets the panel reassembles, the block a type selects, the packs
// refused before anything is sent (each with its path and reason logged), the panel's faults and their codes, the
// progress, the abort, a lost link and a destroy during the download.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "drivers/q1/tests/Q1PanelEndToEnd.h"
#include "testing/FirmwarePackWriter.h"
#include "testing/PlantedFolder.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;
using fpdtest::FirmwarePackImage;

// Sent() recognises the announcement by this byte, and the panel's faults are bound to the same
// command numbers.
constexpr uint8_t kEnter = 0xE0;
constexpr uint8_t kPacket = 0xE1;

/// The images of slots 0 to 5 (those the types select), each `length`
/// bytes and different from the others.
std::vector<FirmwarePackImage> SixImages(uint32_t length)
{
    std::vector<FirmwarePackImage> images;
    // The fill seed differs by slot, 0x11 for slot 0 up to 0x66 for slot 5, so an image taken from
    // the wrong block can't pass the comparison.
    for (uint32_t slot = 0; slot < 6; ++slot)
        images.push_back({slot, fpdtest::FirmwareImageBytes(length, static_cast<uint8_t>(0x11 * (slot + 1))), {}});
    return images;
}

// Helpers shared by the upgrade tests below. Those that use ASSERT macros return void, because
// such a macro leaves the helper with a plain return.
class Q1FirmwareTest : public Q1PanelEndToEndTest {
protected:
    /// Connected to the panel, its log empty.
    void Connect()
    {
        ASSERT_TRUE(Create());
        // RunTask gives the event that ended the task; in these tests 4 is success, 5 a failure
        // and 6 a cancelled task.
        ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << Describe();
        // Without this the frames of the connection would count in LastPanelTick, which reads the
        // whole log.
        m_panel->ClearLog();
    }

    // Nothing exists at this path until a test writes it, which the MissingFile case relies on.
    std::string PackPath() const { return m_dir->File("firmware.pack"); }

    // The defaults are the block count and type tag the driver accepts; the refused cases change
    // one of them at a time.
    void WritePack(const std::vector<FirmwarePackImage>& images, size_t blocks = 16,
                   const std::string& type = "firmware packages")
    {
        ASSERT_EQ(fpdtest::WriteFirmwarePack(PackPath(), images, blocks, type), 0);
    }

    /// Starts the upgrade: the gate's result.
    int32_t Invoke(int32_t type, const std::string& path)
    {
        // The vector owns the arguments and has to live until Invoke returns, as only a pointer
        // and the count 2 are passed.
        std::vector<FpdParam> params{IntArg(type), TextArg(path)};
        return m_detector->Invoke(ids::Cmd_UpdateFirmware, params.data(), 2);
    }

    /// The upgrade to its end: its task event, or 0.
    int32_t Upgrade(int32_t type, const std::string& path)
    {
        std::vector<FpdParam> params{IntArg(type), TextArg(path)};
        // The 30000 ms allowance leaves room for the slowest case run this way, a packet answered
        // after 4500 ms.
        return RunTask(ids::Cmd_UpdateFirmware, 30000, params.data(), 2);
    }

    /// The task started after `before` task events has ended.
    bool Ended(size_t before) { return TaskEnds().size() > before && Attr(ids::Attr_CurrentTask) == 0; }

    /// The commands the panel took: 0xE0 as -1, each 0xE1 as its packet index.
    std::vector<int32_t> Sent()
    {
        // Kept in the order of the log, so a repeated or skipped packet shows up as a repeated or
        // missing number.
        std::vector<int32_t> sent;
        for (const SimQ1LogEntry& e : m_panel->Log()) {
            if (e.direction != SimQ1Direction::FromDriver) continue;
            if (e.command == kEnter) sent.push_back(-1);
            // The packet index is the first three payload bytes, highest first: 00 01 02 reads as
            // 258. A shorter payload holds no index and is left out.
            if (e.command == kPacket && e.payload.size() >= 3)
                sent.push_back(e.payload[0] << 16 | e.payload[1] << 8 | e.payload[2]);
        }
        return sent;
    }

    /// The tick of the panel's last answer sent to the driver, or of the
    /// driver's last frame when none was answered.
    uint32_t LastPanelTick(bool answer)
    {
        // Stays 0 when no frame matches, which the fault test reads as "the panel answered
        // nothing".
        uint32_t tick = 0;
        for (const SimQ1LogEntry& e : m_panel->Log())
            if ((e.direction == SimQ1Direction::ToDriver) == answer && e.verdict != SimQ1Verdict::Dropped)
                tick = e.tick;
        return tick;
    }
};

// --- Downloads the panel takes -------------------------------------------------

struct DownloadCase {
    const char* name;
    // A packet carries up to 256 image bytes, so 512 bytes make two packets, 513 three and 300
    // two, the last one short.
    uint32_t length;
    int32_t type;
    // The block the type has to select: types 1 to 4 take slots 0 to 3, type 16 takes slot 4 and
    // type 240 slot 5.
    uint32_t slot;
    SimQ1FirmwarePlan plan;
    // The expected result of Sent(), beginning with -1 for the announcement.
    std::vector<int32_t> sent;
};

class Q1FirmwareDownloadTest : public Q1FirmwareTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Q1FirmwareDownloadTest, ThePanelReassemblesTheImageOfTheTypesBlock)
{
    const DownloadCase& c = GetParam();
    Connect();
    // All six slots are filled, so a wrong choice of block yields another valid image and is
    // caught by the comparison, not by a refused pack.
    const std::vector<FirmwarePackImage> images = SixImages(c.length);
    WritePack(images);
    m_panel->SetFirmwarePlan(c.plan);
    ASSERT_EQ(Upgrade(c.type, PackPath()), 4) << "code " << LastCode() << "; " << Describe();

    const SimQ1Firmware firmware = m_panel->Firmware();
    EXPECT_EQ(firmware.announcements, 1);
    // The panel keeps one byte of the type; the largest type used here, 240, fits unchanged.
    EXPECT_EQ(firmware.type, c.type & 0xFF);
    EXPECT_EQ(firmware.length, c.length);
    EXPECT_TRUE(firmware.image == images[c.slot].image) << "not the image of slot " << c.slot;
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(Attr(ids::Attr_FWUpdateProgress), 100);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_panel->Violations().empty()) << m_panel->Violations().front();
}

// In the out-of-sequence case packet 1 goes out twice and the download still ends with packet 2.
// The late answer of 4500 ms stays under the 5000 ms packet limit, so nothing is sent again.
INSTANTIATE_TEST_SUITE_P(
    Cases, Q1FirmwareDownloadTest,
    ::testing::Values(DownloadCase{"TwoWholePackets", 512, 1, 0, {}, {-1, 0, 1}},
                      DownloadCase{"LastPacketOfOneByte", 513, 2, 1, {}, {-1, 0, 1, 2}},
                      DownloadCase{"ShortLastPacket", 300, 16, 4, {}, {-1, 0, 1}},
                      DownloadCase{"OneShortPacket", 1, 240, 5, {}, {-1, 0}},
                      DownloadCase{"OutOfSequenceAnswerResendsThePacket", 513, 3, 2,
                                   SimQ1FirmwarePlan{.outOfSequenceAt = 1},
                                   {-1, 0, 1, 1, 2}},
                      DownloadCase{"LateAnswerWithinTheLimit", 513, 4, 3,
                                   SimQ1FirmwarePlan{.lateAt = 1, .lateMs = 4500}, {-1, 0, 1, 2}}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

// Every folder of the update and upload trees replaced by a link to a folder
// elsewhere: Q1 sends the image straight from the pack and stages nothing
// under the work directory, so the upgrade goes on as ever and nothing
// reaches the folders the links point to.
TEST_F(Q1FirmwareTest, LinkedUpdateAndUploadFoldersAreNotWrittenThrough)
{
    Connect();
    const std::string serial = Text(ids::Attr_UROM_SerialNo);
    const std::vector<fpdtest::LinkedFolder> linked = {{"Upload", "upload"},
                                                        {"UploadSerial", "upload/SN"},
                                                        {"Update", "update"},
                                                        {"UpdateSerial", "update/SN"},
                                                        {"UpdateCorrections", "update/SN/corrections"}};
    const std::vector<FirmwarePackImage> images = SixImages(300);
    WritePack(images);
    const std::string outside = m_dir->File("outside");
    // One link at a time, since some of these folders lie inside others: "upload/SN" could not be
    // planted separately while "upload" is itself a link.
    for (const fpdtest::LinkedFolder& folder : linked) {
        SCOPED_TRACE(folder.name);
        const std::string link = fpdtest::LinkedFolderPath(m_dir->Path(), folder.folder, serial);
        ASSERT_EQ(fpdtest::PlantFolderLink(link, outside), "");
        ASSERT_EQ(Upgrade(1, PackPath()), 4) << "code " << LastCode() << "; " << Describe();
        EXPECT_TRUE(m_panel->Firmware().image == images[0].image);
        EXPECT_EQ(fpdtest::NothingWrittenIn(outside), "");
        // The link has to survive as a link; a driver that replaced it by a real folder would
        // leave the outside folder empty too.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        // Removes the link itself and not the folder it points to, so the same outside folder
        // serves the next round.
        std::filesystem::remove(link);
    }
}

TEST_F(Q1FirmwareTest, DuplicatedAcknowledgementsSkipNoPacket)
{
    // A panel that answers every packet twice: counting the second answer
    // as the next packet's would skip that packet and flash a broken image.
    Connect();
    // 1025 bytes are four full packets and one of a single byte, so there are five indexes, 0 to
    // 4, at which a second answer could cause a skip.
    const std::vector<FirmwarePackImage> images = SixImages(1025);
    WritePack(images);
    SimQ1Fault duplicate = SimQ1Fault::Duplicate(kPacket);
    // Lifts the limit on how many requests the fault applies to, so the answers to all five
    // packets are doubled.
    duplicate.requests = -1;
    m_panel->AddFault(duplicate);
    ASSERT_EQ(Upgrade(1, PackPath()), 4) << "code " << LastCode() << "; " << Describe();

    EXPECT_TRUE(m_panel->Firmware().image == images[0].image);
    EXPECT_EQ(Sent(), (std::vector<int32_t>{-1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(Attr(ids::Attr_FWUpdateProgress), 100);
    EXPECT_TRUE(m_panel->Violations().empty()) << m_panel->Violations().front();
}

TEST_F(Q1FirmwareTest, ProgressIsLoggedInWholePercentAfterEachAcknowledgement)
{
    Connect();
    // Three packets give percentages that don't divide evenly: 1 of 3 is logged as 33 and 2 of 3
    // as 66, both rounded down.
    WritePack(SixImages(513));
    ASSERT_EQ(Upgrade(16, PackPath()), 4) << "code " << LastCode() << "; " << Describe();
    const std::string log = m_dir->Log();
    size_t at = 0;
    for (const char* line :
         {"Open firmware upgrade file, total 3 packets to download", "Download firmware upgrade packets started",
          "Download firmware progress 33%", "Download firmware progress 66%", "Download firmware progress 100%",
          "Download firmware upgrade packets completed"}) {
        // Each search starts where the line before was found, so a line that appears only earlier
        // in the log counts as missing.
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line;
    }
    EXPECT_EQ(Attr(ids::Attr_FWUpdateProgress), 100);
}

// --- Packs refused before anything is sent -------------------------------------

/// What the client's path names.
enum class PackAt {
    Written,  ///< a pack of the case's images, blocks and type tag
    Missing,  ///< nothing
    Garbage,  ///< a file of bytes that are no pack
    DevZero,  ///< the endless device
    Folder,   ///< a folder
};

struct RefusedPackCase {
    const char* name;
    PackAt at;
    // Read only for PackAt::Written, like the block count and the type tag. An empty list there
    // still writes a pack, one whose blocks hold no image.
    std::vector<FirmwarePackImage> images;
    size_t blocks;
    const char* fileType;
    int32_t type;
    // Checked twice: as the task's last code and inside the logged line.
    int32_t code;
    /// The reason the log line gives.
    const char* reason;
};

class Q1FirmwarePackTest : public Q1FirmwareTest, public ::testing::WithParamInterface<RefusedPackCase> {};

TEST_P(Q1FirmwarePackTest, IsRefusedBeforeAnythingIsSentWithThePathAndReasonLogged)
{
    const RefusedPackCase& c = GetParam();
    Connect();
    // Every case but DevZero uses this path; what differs is what lies there when the upgrade
    // starts.
    std::string path = PackPath();
    switch (c.at) {
    case PackAt::Written: WritePack(c.images, c.blocks, c.fileType); break;
    case PackAt::Missing: break;
    case PackAt::Garbage: {
        // The stream lives in the case's own block, so leaving it closes the file and all 4096
        // bytes are written before the driver opens it.
        std::ofstream garbage(path, std::ios::binary);
        garbage << std::string(4096, 'Z');
        ASSERT_TRUE(garbage.good());
        break;
    }
    case PackAt::DevZero: path = "/dev/zero"; break;
    case PackAt::Folder: ASSERT_TRUE(std::filesystem::create_directory(path)); break;
    }
    // The refusal arrives as a failed task, event 5, and not as a refused Invoke, so the reason
    // has to be read from the code and the log.
    ASSERT_EQ(Upgrade(c.type, path), 5);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_TRUE(Taken().empty()) << Describe();
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FWUpdateProgress), 0);
    // For the missing file this ends in "refused (12): does not exist", with the path exactly as
    // the client gave it.
    const std::string line = "CDetectorQ1::firmware pack " + path + " refused (" + std::to_string(c.code) + "): " + c.reason;
    EXPECT_TRUE(Contains(m_dir->Log(), line)) << line;
}

std::vector<FirmwarePackImage> OneImage(uint32_t length, std::optional<uint32_t> announced)
{
    // Slot 0 is the block type 1 selects. With no announced length the pack is written as
    // SixImages writes its valid ones; a value puts a length in the head that may differ from the
    // bytes present.
    return {{0, fpdtest::FirmwareImageBytes(length, 1), announced}};
}

// The near misses sit right beside valid input: type 241 next to 240, 15 blocks instead of 16, a
// tag without its last letter, and 301 bytes announced for 300. In this table code 12 is a missing
// file, 11 a path that is no regular file and 16 a pack whose content is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Q1FirmwarePackTest,
    ::testing::Values(
        RefusedPackCase{"TypeWithoutABlock", PackAt::Written, SixImages(512), 16, "firmware packages", 241, 16,
                        "holds no image for firmware type 241"},
        RefusedPackCase{"FifteenBlocks", PackAt::Written, SixImages(512), 15, "firmware packages", 1, 16,
                        "not a valid file of its kind"},
        RefusedPackCase{"AnotherTypeTag", PackAt::Written, SixImages(512), 16, "firmware package", 1, 16,
                        "not a valid file of its kind"},
        RefusedPackCase{"MissingFile", PackAt::Missing, {}, 16, "", 1, 12, "does not exist"},
        RefusedPackCase{"Garbage", PackAt::Garbage, {}, 16, "", 1, 16, "not a valid file of its kind"},
        RefusedPackCase{"DevZero", PackAt::DevZero, {}, 16, "", 1, 11, "not a regular file"},
        RefusedPackCase{"Folder", PackAt::Folder, {}, 16, "", 1, 11, "not a regular file"},
        RefusedPackCase{"EmptyImage", PackAt::Written, OneImage(0, std::nullopt), 16, "firmware packages", 1, 16,
                        "the image of firmware type 1 is empty or runs past its block"},
        RefusedPackCase{"LengthPastItsBlock", PackAt::Written, OneImage(300, 301), 16, "firmware packages", 1, 16,
                        "the image of firmware type 1 is empty or runs past its block"},
        RefusedPackCase{"BlockShorterThanItsHead", PackAt::Written, {}, 16, "firmware packages", 1, 16,
                        "the image of firmware type 1 is empty or runs past its block"}),
    [](const ::testing::TestParamInfo<RefusedPackCase>& info) { return info.param.name; });

// --- The panel's faults ----------------------------------------------------------

struct PanelFaultCase {
    const char* name;
    // Called after Connect, so the fault can't disturb the connection itself.
    std::function<void(ISimQ1PanelControl&)> arrange;
    int32_t code;
    std::vector<int32_t> sent;
    // Null when the case expects no particular log line; the check is then skipped.
    const char* text;
    /// The time-out, from the panel's last answer (or the announcement when
    /// nothing was answered); 0: none.
    uint32_t limitMs;
};

class Q1FirmwarePanelFaultTest : public Q1FirmwareTest, public ::testing::WithParamInterface<PanelFaultCase> {};

TEST_P(Q1FirmwarePanelFaultTest, EndsTheTaskWithItsCodeAndSendsNothingMore)
{
    const PanelFaultCase& c = GetParam();
    Connect();
    WritePack(SixImages(513));
    c.arrange(*m_panel);
    // Connect has already ended a task, so the upgrade's end is recognised by the count growing
    // past this value.
    const size_t before = TaskEnds().size();
    ASSERT_EQ(Invoke(1, PackPath()), 1);
    // 12000 ms covers the longest wait here, the 5000 ms packet limit, with room for the packets
    // before it.
    ASSERT_TRUE(RunUntil([&] { return Ended(before); }, 12000)) << Describe();
    // Read at once, before the checks and the further run below, so that it marks the moment the
    // task ended.
    const uint32_t endTick = platform::GetTickCount();
    EXPECT_EQ(TaskEnds().back().eventId, 5);
    EXPECT_EQ(LastCode(), c.code);
    if (c.limitMs != 0) {
        // False only when the panel sent nothing since Connect, as with the unanswered
        // announcement; the wait is then measured from the driver's own frame.
        const bool answered = LastPanelTick(true) != 0;
        const uint32_t waited = endTick - LastPanelTick(answered);
        EXPECT_GE(waited, c.limitMs);
        // The 300 ms allow for the machine noticing the time-out on a tick: a 5000 ms limit has to
        // end the task after 5000 to 5299 ms.
        EXPECT_LT(waited, c.limitMs + 300);
    }
    if (c.text != nullptr) {
        EXPECT_NE(m_dir->Log().find(c.text), std::string::npos) << c.text;
    }

    // Runs past the point where the answer delayed by 6000 ms arrives. It meets a machine already
    // in kReady and must neither send packet 2 nor end a second task.
    ASSERT_TRUE(Run(7000));
    EXPECT_EQ(Sent(), c.sent) << Describe();
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(TaskEnds().size(), before + 1);
}

std::function<void(ISimQ1PanelControl&)> Plan(SimQ1FirmwarePlan plan)
{
    // The plan is captured by value because the returned function is called long after this
    // parameter is gone.
    return [plan](ISimQ1PanelControl& panel) { panel.SetFirmwarePlan(plan); };
}

// A 513-byte image has packets 0 to 2, so refusing index 2 tests the last packet, where the
// download must fail although every byte was sent. The refusals give no time limit, as the answer
// itself ends the task.
INSTANTIATE_TEST_SUITE_P(
    Cases, Q1FirmwarePanelFaultTest,
    ::testing::Values(
        PanelFaultCase{"AnnouncementUnanswered", [](ISimQ1PanelControl& p) { p.AddFault(SimQ1Fault::Silent(kEnter)); },
                       24, {-1}, "Initial firmware upgrade failed, timeout = 2000", 2000},
        PanelFaultCase{"PacketUnanswered", Plan(SimQ1FirmwarePlan{.silentAt = 1}), 24, {-1, 0, 1},
                       "Download firmware upgrade packets failed, Wait ACK timeout", 5000},
        PanelFaultCase{"PacketAnsweredTooLate", Plan(SimQ1FirmwarePlan{.lateAt = 1, .lateMs = 6000}), 24, {-1, 0, 1},
                       "Download firmware upgrade packets failed, Wait ACK timeout", 5000},
        PanelFaultCase{"FirstPacketRefused", Plan(SimQ1FirmwarePlan{.refuseAt = 0}), 1003, {-1, 0}, nullptr, 0},
        PanelFaultCase{"LastPacketRefused", Plan(SimQ1FirmwarePlan{.refuseAt = 2}), 1003, {-1, 0, 1, 2}, nullptr, 0}),
    [](const ::testing::TestParamInfo<PanelFaultCase>& info) { return info.param.name; });

// --- The download and the client ---------------------------------------------------

TEST_F(Q1FirmwareTest, AbortIsRefusedWhileThePacketsGoAndTheDownloadGoesOn)
{
    Connect();
    const std::vector<FirmwarePackImage> images = SixImages(513);
    WritePack(images);
    // Holding back the answer to packet 1 for 1000 ms keeps the download open long enough for the
    // abort to fall inside it.
    m_panel->SetFirmwarePlan(SimQ1FirmwarePlan{.lateAt = 1, .lateMs = 1000});
    const size_t before = TaskEnds().size();
    ASSERT_EQ(Invoke(1, PackPath()), 1);
    // Two packets received means that packet 1 is at the panel and its answer is still held back,
    // so the driver is waiting at this moment.
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kDownloadingFirmware && m_panel->Firmware().packetsReceived >= 2; },
                         3000));
    // The refusal is the return value of Abort; the task goes on and later ends with event 4.
    EXPECT_EQ(m_detector->Abort(), 7);
    ASSERT_TRUE(RunUntil([&] { return Ended(before); }, 5000));
    EXPECT_EQ(TaskEnds().back().eventId, 4);
    EXPECT_TRUE(m_panel->Firmware().image == images[0].image);
}

TEST_F(Q1FirmwareTest, ALostLinkEndsTheDownloadCancelledInNotConnected)
{
    Connect();
    WritePack(SixImages(513));
    m_panel->SetFirmwarePlan(SimQ1FirmwarePlan{.loseLinkAt = 1});
    // Event 6, a cancelled task, sets a lost link apart from the failures with event 5 that the
    // panel's faults cause.
    ASSERT_EQ(Upgrade(1, PackPath()), 6) << Describe();
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kNotConnected; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    // Longer than the 5000 ms packet limit, so a time-out or a repeat left over from the download
    // would show in Sent().
    ASSERT_TRUE(Run(6000));
    EXPECT_EQ(Sent(), (std::vector<int32_t>{-1, 0, 1}));
}

TEST_F(Q1FirmwareTest, DestroyWaitsUntilTheDownloadHasEnded)
{
    Connect();
    const std::vector<FirmwarePackImage> images = SixImages(513);
    WritePack(images);
    m_panel->SetFirmwarePlan(SimQ1FirmwarePlan{.lateAt = 1, .lateMs = 2000});
    // Type 2 selects slot 1, hence the comparison with images[1] at the end.
    ASSERT_EQ(Invoke(2, PackPath()), 1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kDownloadingFirmware && m_panel->Firmware().packetsReceived >= 2; },
                         3000));
    // The destroy blocks until the download has ended, and that needs the answer held back for
    // 2000 ms, so the tick has to advance while the call runs.
    MoveTickDuring([&] { m_destroy(m_detector); });
    // The detector is gone after m_destroy; the checks below ask only the panel, which outlives
    // it.
    m_detector = nullptr;
    // The late answer and the last packet still reached the panel.
    const SimQ1Firmware firmware = m_panel->Firmware();
    // All three packets of the 513 bytes, although just two had reached the panel when the destroy
    // began to wait.
    EXPECT_EQ(firmware.packetsTaken, 3);
    EXPECT_TRUE(firmware.image == images[1].image);
}

} // namespace

} // namespace q1
