// The file and firmware transfers of both Corvo plug-ins against the strict
// simulated panel and the file-transfer service's stand-in, on the fake
// tick: what is staged and registered before each request, what the panel
// fetched or wrote through the registered account, and how answers, pushes,
// reports and silence end each task.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "drivers/corvo/tests/CorvoTransferServiceFixture.h"
#include "drivers/corvo/transfer/CorvoPanelFiles.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "drivers/q2/common/transfer/Q2UpdateFileFormats.h"
#include "fpd/FpdResult.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/FpdFileBase.h"
#include "framework/util/ByteOrder.h"
#include "sim/corvopanel/SimCorvoTransferControl.h"
#include "testing/CorrectionSourceTable.h"
#include "testing/FirmwarePackWriter.h"
#include "testing/PlantedFile.h"
#include "testing/PlantedFolder.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvotasktest {

namespace {

using Bytes = std::vector<uint8_t>;
using simcorvo::SimCorvoTransferAnswer;
using simcorvo::SimCorvoTransferPlan;
using simcorvo::SimCorvoTransferRequest;

constexpr const char* kSerial = "SIMCORVOPNL01";

std::string ReadAll(const std::string& path)
{
    std::string bytes = ReadFileBytes(path);
    return bytes;
}

class CorvoTransferTasksTest : public CorvoTaskTest {
protected:
    void SetUp() override
    {
        CorvoTaskTest::SetUp();
        service = m_service.StartAccountsOnly();
        ASSERT_NE(service, nullptr);
        transfer = m_service.Control<simcorvo::SimCorvoTransferControlFn>(simcorvo::kSimCorvoTransferControlExport);
        ASSERT_NE(transfer, nullptr);
        transfer->Reset();
    }
    void TearDown() override
    {
        CorvoTaskTest::TearDown();
        // Absent when the set-up stopped early (the port taken, say).
        if (transfer != nullptr) transfer->Reset();
    }

    /// The work directory as the detector has it (ending in '/').
    std::string Dir() { return Text(ids::Attr_WorkDir); }
    std::string File(const std::string& name) { return Dir() + name; }
    std::string WorkDir() { return std::filesystem::canonical(Dir()).string(); }

    /// The panel's image size, as the configuration read left it.
    uint32_t PanelWidth() { return static_cast<uint32_t>(Attr(ids::Attr_Width)); }
    uint32_t PanelHeight() { return static_cast<uint32_t>(Attr(ids::Attr_Height)); }
    /// A gain template of `width` x `height` (the panel's by default) with
    /// one plane, saved at `path`.
    void WriteGainTemplate(const std::string& path, uint32_t width = 0, uint32_t height = 0)
    {
        CGainTemplateFile gain;
        ASSERT_EQ(gain.Create(width != 0 ? width : PanelWidth(), height != 0 ? height : PanelHeight(), 0), 0);
        for (uint32_t i = 0; i < gain.GetBlocks()[0].Length(); ++i) gain.GetBlocks()[0].Data()[i] = static_cast<uint8_t>(i);
        ASSERT_EQ(gain.Save(path, true), 0);
    }
    /// A defect template of `width` x `height` (the panel's by default).
    void WriteDefectTemplate(const std::string& path, uint32_t width = 0, uint32_t height = 0)
    {
        const uint32_t w = width != 0 ? width : PanelWidth();
        const uint32_t h = height != 0 ? height : PanelHeight();
        CDefectTemplateFile defect;
        const Bytes maps(size_t{w} * h + h + w, 0);
        ASSERT_EQ(defect.Create(w, h, maps.data(), maps.data() + size_t{w} * h, maps.data() + size_t{w} * h + h, nullptr), 0);
        ASSERT_EQ(defect.Save(path, true), 0);
    }
    int32_t InvokeTransfer(int32_t cmd, int32_t type, int32_t index, const std::string& path, const std::string& desc = {})
    {
        std::vector<FpdParam> params(4);
        params[0].kind = FpdParamKind_Value;
        params[0].value = MakeIntValue(type);
        params[1].kind = FpdParamKind_Value;
        params[1].value = MakeIntValue(index);
        params[2].kind = FpdParamKind_Value;
        params[2].value = MakeTextValue(path.c_str());
        params[3].kind = FpdParamKind_Value;
        params[3].value = MakeTextValue(desc.c_str());
        return detector->Invoke(cmd, params.data(), cmd == ids::Cmd_DownloadCaliFile ? 4 : 3);
    }
    /// Cmd_UpdateFirmware of the pack at `path` (device 240, all in one).
    int32_t InvokeFirmware(const std::string& path)
    {
        FpdParam params[2]{};
        params[0].kind = FpdParamKind_Value;
        params[0].value = MakeIntValue(240);
        params[1].kind = FpdParamKind_Value;
        params[1].value = MakeTextValue(path.c_str());
        return detector->Invoke(ids::Cmd_UpdateFirmware, params, 2);
    }
    std::vector<SimCorvoTransferRequest> Taken(uint8_t command)
    {
        std::vector<SimCorvoTransferRequest> out;
        for (const SimCorvoTransferRequest& r : transfer->Requests())
            if (r.command == command) out.push_back(r);
        return out;
    }
    bool EndedAndReady(int32_t cmd, uint32_t maxMs)
    {
        return RunUntil([&] { return Ended(cmd) && Attr(ids::Attr_FsmState) == corvostate::kReady; }, maxMs);
    }

    corvotest::TransferServiceHolder m_service;
    simtransfer::ISimTransferServiceControl* service = nullptr;
    simcorvo::ISimCorvoTransferControl* transfer = nullptr;
};

// --- Correction-file download ---------------------------------------------------------

TEST_P(CorvoTransferTasksTest, AGainTemplateIsStagedRegisteredAnnouncedAndFetched)
{
    ASSERT_TRUE(Connected());
    const std::string source = File("my.gn");
    WriteGainTemplate(source);
    ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 3, source, "desc"), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 20000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 4)) << Log();

    const std::string update = WorkDir() + "/update";
    const auto registrations = service->Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].account, std::string(kSerial) + "-DN");
    EXPECT_EQ(registrations[0].folder, update);
    EXPECT_TRUE(registrations[0].problems.empty());
    const std::string password = registrations[0].password;
    EXPECT_EQ(password.size(), 16u);
    EXPECT_NE(password, kSerial);

    const std::vector<SimCorvoLogEntry> enter = Sent(226);
    ASSERT_EQ(enter.size(), 1u);
    // The stand-in stamps a registration when its own thread reads it, which
    // may be after the fake tick has moved past the announcement: the order
    // shows where it matters, in the panel's login check at the fetch below.
    Bytes expected{0x02};
    Bytes name(32, 0);
    std::copy_n("desc", 4, name.begin());
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(0x03);
    const uint32_t size = static_cast<uint32_t>(std::filesystem::file_size(source));
    for (int shift : {24, 16, 8, 0}) expected.push_back(static_cast<uint8_t>(size >> shift));
    EXPECT_EQ(enter[0].payload, expected);

    const std::string staged = update + "/" + kSerial + "/corrections/correction.gn";
    TempFolder reference;
    ASSERT_EQ(q2::ConvertTemplate(source, reference.File("gn"), 2, {}), 0);
    EXPECT_EQ(ReadAll(staged), ReadAll(reference.File("gn")));

    const auto fetched = Taken(227);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_TRUE(fetched[0].problems.empty()) << fetched[0].problems.front();
    EXPECT_EQ(fetched[0].path, staged);
    EXPECT_EQ(fetched[0].user, std::string(kSerial) + "-DN");
    EXPECT_EQ(fetched[0].password, password);
    EXPECT_EQ(fetched[0].host, (std::array<uint8_t, 4>{192, 168, 8, 100}));
    EXPECT_EQ(fetched[0].port, 0x5208);
    EXPECT_EQ(std::string(fetched[0].fetched.begin(), fetched[0].fetched.end()), ReadAll(staged));
    EXPECT_FALSE(Contains(Log(), password)) << "the password is never logged";
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

struct DownloadEnd {
    const char* name;
    SimCorvoTransferAnswer enter;
    SimCorvoTransferAnswer download;
    int32_t code;
    uint32_t atLeastMs; ///< fake ms from the announcement to the end
};

const DownloadEnd kDownloadEnds[] = {
    {"EnterFtpError", SimCorvoTransferAnswer::FtpError, SimCorvoTransferAnswer::Ok, 2001, 0},
    {"EnterSilent", SimCorvoTransferAnswer::Silent, SimCorvoTransferAnswer::Ok, 22, 10000},
    {"DownloadFtpError", SimCorvoTransferAnswer::Ok, SimCorvoTransferAnswer::FtpError, 2001, 0},
    {"DownloadSilent", SimCorvoTransferAnswer::Ok, SimCorvoTransferAnswer::Silent, 22, 30000},
};

TEST_P(CorvoTransferTasksTest, ErrorAnswersAndSilenceEndTheDownload)
{
    ASSERT_TRUE(Connected());
    const std::string source = File("my.gn");
    WriteGainTemplate(source);
    for (const DownloadEnd& end : kDownloadEnds) {
        SCOPED_TRACE(end.name);
        ForgetEvents();
        panel->ClearLog();
        SimCorvoTransferPlan plan;
        plan.enterAnswer = end.enter;
        plan.downloadAnswer = end.download;
        transfer->SetPlan(plan);
        ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 3, source, "d"), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(226).empty(); }, 5000)) << Log();
        const uint32_t sentAt = Sent(226)[0].tick;
        const auto waited = MsUntil(sentAt, [&] { return Ended(ids::Cmd_DownloadCaliFile); }, end.atLeastMs + 5000);
        ASSERT_TRUE(waited.has_value()) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 5, end.code)) << Log();
        EXPECT_GE(*waited + kLoggedLateMs, end.atLeastMs);
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 2000));
        // The failed transfer takes the file it staged with it.
        const std::string staged = WorkDir() + "/update/" + kSerial + "/corrections/correction.gn";
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staged)));
        EXPECT_TRUE(Contains(Log(), "Removed " + staged + " of the failed transfer")) << Log();
    }
}

TEST_P(CorvoTransferTasksTest, WithTheServiceDownTheRequestsStillGoAndThePanelsLoginFails)
{
    simtransfer::SimTransferSettings down;
    down.fault = simtransfer::SimTransferFault::NotListening;
    down.sharedMemory = false;
    ASSERT_TRUE(service->Start(down));
    ASSERT_TRUE(Connected());
    const std::string source = File("my.gn");
    WriteGainTemplate(source);
    ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 3, source, "desc"), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 20000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 5, 2001)) << Log();
    EXPECT_EQ(Sent(226).size(), 1u);
    const auto fetched = Taken(227);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_TRUE(fetched[0].fetched.empty());
    EXPECT_TRUE(Contains(Log(), "local file-transfer service cannot be reached")) << Log();
}

TEST_P(CorvoTransferTasksTest, ATemplateOfAnotherKindIsNotAnnounced)
{
    ASSERT_TRUE(Connected());
    const std::string source = File("defect.dft");
    WriteDefectTemplate(source);
    ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 1, source, "d"), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 5000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 5, fpd::kInvalidParamType));
    EXPECT_TRUE(Sent(226).empty());
    EXPECT_FALSE(std::filesystem::exists(WorkDir() + "/update/" + kSerial + "/corrections/correction.gn"));
}

// --- Firmware ------------------------------------------------------------------------

std::string WritePack(const std::string& folder, size_t imageBytes, std::optional<uint32_t> announced = std::nullopt)
{
    std::filesystem::create_directories(folder);
    std::vector<fpdtest::FirmwarePackImage> images;
    for (uint32_t slot = 0; slot < 16; ++slot)
        images.push_back({slot, fpdtest::FirmwareImageBytes(slot == 5 ? imageBytes : 4, static_cast<uint8_t>(slot)),
                          slot == 5 ? announced : std::nullopt});
    const std::string path = folder + "/pack_2.bin";
    fpdtest::WriteFirmwarePack(path, images);
    return path;
}

TEST_P(CorvoTransferTasksTest, AFirmwareImageIsStagedAndThePushesEndTheTask)
{
    ASSERT_TRUE(Connected());
    const std::string pack = WritePack(Dir() + "fw", 40);
    for (uint8_t outcome : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(outcome);
        ForgetEvents();
        panel->ClearLog();
        SimCorvoTransferPlan plan;
        plan.firmwareOutcome = outcome;
        transfer->SetPlan(plan);
        ASSERT_EQ(InvokeFirmware(pack), 1);
        // The panel's progress pushes: half the image, then all of it.
        EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FWUpdateProgress) == 50; }, 20000)) << Log();
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UpdateFirmware); }, 20000)) << Log();
        const std::string image = WorkDir() + "/update/pack_2.img";
        const Bytes expected = fpdtest::FirmwareImageBytes(40, 5);
        EXPECT_EQ(ReadAll(image), std::string(expected.begin(), expected.end()));
        const auto enter = Sent(224);
        ASSERT_EQ(enter.size(), 1u);
        EXPECT_EQ(enter[0].payload, (Bytes{0xF0, 0, 0, 0, 40}));
        const auto fetched = Taken(225);
        ASSERT_FALSE(fetched.empty());
        EXPECT_EQ(fetched.back().path, "pack_2.img");
        EXPECT_TRUE(fetched.back().problems.empty()) << fetched.back().problems.front();
        if (outcome == 1) {
            EXPECT_TRUE(EndedWith(ids::Cmd_UpdateFirmware, 4)) << Log();
            EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kResetWaitingStart; }, 2000)) << Attr(ids::Attr_FsmState);
            EXPECT_EQ(Attr(ids::Attr_FWUpdateProgress), 100);
            return; // the panel's restart is the reset wait's
        }
        EXPECT_TRUE(EndedWith(ids::Cmd_UpdateFirmware, 5, 2)) << Log();
    }
}

// A firmware update that fails - refused, silent, or not stored by the
// panel - takes the image it staged with it.
TEST_P(CorvoTransferTasksTest, AFailedFirmwareUpdateTakesItsStagedImage)
{
    ASSERT_TRUE(Connected());
    const std::string pack = WritePack(Dir() + "fw", 40);
    const std::string image = WorkDir() + "/update/pack_2.img";
    struct Case {
        const char* name;
        SimCorvoTransferAnswer enter;
        uint8_t firmwareOutcome;
        int32_t code;
        uint32_t maxMs;
    };
    const Case cases[] = {
        {"EnterFtpError", SimCorvoTransferAnswer::FtpError, 1, 2001, 5000},
        {"EnterSilent", SimCorvoTransferAnswer::Silent, 1, 22, 20000},
        {"NotStored", SimCorvoTransferAnswer::Ok, 2, 2, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetEvents();
        SimCorvoTransferPlan plan;
        plan.enterAnswer = c.enter;
        plan.firmwareOutcome = c.firmwareOutcome;
        transfer->SetPlan(plan);
        ASSERT_EQ(InvokeFirmware(pack), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_UpdateFirmware, c.maxMs)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UpdateFirmware, 5, c.code)) << Log();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(image)));
        EXPECT_TRUE(Contains(Log(), "Removed " + image + " of the failed transfer")) << Log();
    }
}

// A panel that stores (or fails to store) the image before its answer to
// the download request leaves: the final push comes while the machine
// still waits for that answer, and must still end the download.
TEST_P(CorvoTransferTasksTest, AFinalPushAheadOfTheAnswerStillEndsTheDownload)
{
    ASSERT_TRUE(Connected());
    const std::string pack = WritePack(Dir() + "fw", 40);
    // The failure first: it goes back to Ready; the success restarts the panel.
    for (uint8_t outcome : {uint8_t{2}, uint8_t{1}}) {
        SCOPED_TRACE(outcome);
        ForgetEvents();
        panel->ClearLog();
        SimCorvoTransferPlan plan;
        plan.firmwareOutcome = outcome;
        plan.firmwareOutcomeFirst = true;
        transfer->SetPlan(plan);
        ASSERT_EQ(InvokeFirmware(pack), 1);
        if (outcome == 2) {
            ASSERT_TRUE(EndedAndReady(ids::Cmd_UpdateFirmware, 20000)) << Attr(ids::Attr_FsmState) << Log();
            EXPECT_TRUE(EndedWith(ids::Cmd_UpdateFirmware, 5, 2)) << Log();
            continue;
        }
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UpdateFirmware) && Attr(ids::Attr_FsmState) == corvostate::kResetWaitingStart; }, 20000))
            << Attr(ids::Attr_FsmState) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UpdateFirmware, 4)) << Log();
    }
}

// A correction file that is no file to read is refused before anything is
// staged, registered or announced, with its code and the reason in the log.
TEST_P(CorvoTransferTasksTest, CorrectionFilesThatAreNoFileAreRefusedUnsent)
{
    ASSERT_TRUE(Connected());
    TempFolder sources;
    for (const fpdtest::CorrectionSourceRow& row : fpdtest::kUnreadableCorrectionSources) {
        SCOPED_TRACE(row.name);
        ForgetEvents();
        const std::string path = row.make(sources);
        ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 3, path, "desc"), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 5000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 5, row.code));
        EXPECT_TRUE(Contains(Log(), "CQ2UpdateFile::UploadTemplate refused: " + path + row.reason)) << Log();
    }
    EXPECT_TRUE(Sent(226).empty());
    EXPECT_TRUE(service->Registrations().empty());
    EXPECT_FALSE(std::filesystem::exists(Dir() + "update"));
}

// A gain or defect template that does not fit - its size is not the
// panel's, or a gain template has less than one plane in its
// block - is refused with 15 before anything is staged, registered or
// announced, the log naming the file, its size and (gain) its block's
// length; then a whole template of the panel's size goes as usual (and so
// does a converted upload: AnUploadedGainFileBecomesAGainTemplate).
TEST_P(CorvoTransferTasksTest, TemplatesThatDoNotFitAreRefusedUnsent)
{
    ASSERT_TRUE(Connected());
    const auto width = static_cast<uint16_t>(PanelWidth());
    const auto height = static_cast<uint16_t>(PanelHeight());
    TempFolder sources;
    for (const fpdtest::UnfitTemplateRow& row : fpdtest::kUnfitTemplates) {
        SCOPED_TRACE(row.name);
        ForgetEvents();
        const std::string path = fpdtest::WriteUnfitTemplate(sources, row, width, height);
        ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, row.fileType, 3, path, "desc"), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 5000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 5, fpd::kTemplateMismatch));
        EXPECT_TRUE(Contains(Log(), "CQ2UpdateFile::UploadTemplate refused: " +
                                        fpdtest::UnfitTemplateReason(path, row, width, height)))
            << Log();
    }
    EXPECT_TRUE(Sent(226).empty());
    EXPECT_TRUE(service->Registrations().empty());
    EXPECT_FALSE(std::filesystem::exists(Dir() + "update"));

    ForgetEvents();
    const std::string source = File("my.gn");
    WriteGainTemplate(source);
    ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 3, source, "desc"), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 20000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 4)) << Log();
    EXPECT_EQ(Sent(226).size(), 1u);
}

TEST_P(CorvoTransferTasksTest, ARefusedPackSendsAndRegistersNothing)
{
    ASSERT_TRUE(Connected());
    // Block 5 of 265 bytes (no room for the image's length), and an image
    // announced past its block.
    const std::string shortSlot = Dir() + "short/pack_2.bin";
    {
        std::filesystem::create_directories(Dir() + "short");
        CFpdFileBase pack;
        pack.SetFileType("firmware packages");
        pack.SetWord98(1);
        pack.GetBlocks().assign(16, CDataBlock(uint32_t{4}));
        pack.GetBlocks()[5] = CDataBlock(uint32_t{265});
        ASSERT_EQ(pack.Save(shortSlot, true), 0);
    }
    for (const std::string& pack : {shortSlot, WritePack(Dir() + "long", 8, 9)}) {
        SCOPED_TRACE(pack);
        ForgetEvents();
        ASSERT_EQ(InvokeFirmware(pack), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_UpdateFirmware, 5000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UpdateFirmware, 5, fpd::kInvalidFileFormat));
    }
    EXPECT_TRUE(Sent(224).empty());
    EXPECT_TRUE(service->Registrations().empty());
}

// --- Uploads -------------------------------------------------------------------------

TEST_P(CorvoTransferTasksTest, TheLogArchiveArrivesThroughTheUploadAccount)
{
    ASSERT_TRUE(Connected());
    SimCorvoTransferPlan plan;
    plan.uploadContent = Bytes{'B', 'Z', 'h', '9', 1, 2, 3};
    transfer->SetPlan(plan);
    ASSERT_EQ(detector->Invoke(ids::Cmd_UploadDetectorLog, nullptr, 0), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_UploadDetectorLog, 10000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_UploadDetectorLog, 4)) << Log();
    const auto sent = Sent(231);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].payload.begin(), sent[0].payload.begin() + 3), (Bytes{0xA0, 0x01, 0x01}));
    const auto taken = Taken(231);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].problems.empty()) << taken[0].problems.front();
    EXPECT_EQ(taken[0].user, std::string(kSerial) + "-UP");
    EXPECT_EQ(ReadAll(File("DetectorLog.bz2")), std::string(plan.uploadContent.begin(), plan.uploadContent.end()));

    ForgetEvents();
    plan.uploadCode = 2;
    transfer->SetPlan(plan);
    ASSERT_EQ(detector->Invoke(ids::Cmd_UploadDetectorLog, nullptr, 0), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_UploadDetectorLog, 10000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_UploadDetectorLog, 5, 2002)) << Log();
}

// A gain file the panel uploads becomes a gain template at the client's
// path, which a download then sends back whole.
TEST_P(CorvoTransferTasksTest, AnUploadedGainFileBecomesAGainTemplate)
{
    ASSERT_TRUE(Connected());
    const int32_t width = Attr(ids::Attr_Width);
    const int32_t height = Attr(ids::Attr_Height);
    SimCorvoTransferPlan plan;
    plan.uploadContent = fpdtest::PanelGainFile(width, height);
    transfer->SetPlan(plan);
    const std::string target = File("up.gn");
    ASSERT_EQ(InvokeTransfer(ids::Cmd_UploadCaliFile, 2, 1, target), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_UploadCaliFile, 15000)) << Log();
    ASSERT_TRUE(EndedWith(ids::Cmd_UploadCaliFile, 4)) << Log();
    CGainTemplateFile gain;
    ASSERT_EQ(gain.Load(target), 0);
    const uint8_t* header = gain.HeaderImage().data();
    EXPECT_EQ(ReadLe16(header + 402), width);
    EXPECT_EQ(ReadLe16(header + 404), height);
    EXPECT_EQ(ReadLe16(header + 408), 77);
    EXPECT_EQ(ReadLe16(header + 410), 1);
    EXPECT_EQ(ReadLe16(header + 422), 11);
    EXPECT_EQ(ReadLe16(header + 424), 22);

    // The template goes back to the panel as any whole one: the panel
    // fetches what it sent, its count, value, pair and plane behind the
    // size (the 8 bytes it does not read).
    ForgetEvents();
    ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 3, target, "desc"), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 20000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 4)) << Log();
    const auto fetched = Taken(227);
    ASSERT_EQ(fetched.size(), 1u);
    ASSERT_EQ(fetched[0].fetched.size(), plan.uploadContent.size());
    EXPECT_TRUE(std::equal(plan.uploadContent.begin() + 8, plan.uploadContent.end(), fetched[0].fetched.begin() + 8));
}

struct UploadEnd {
    const char* name;
    int32_t type;
    size_t bytes;      ///< of the panel's file; 0: the panel writes nothing
    bool report;
    int32_t code;
    uint32_t maxMs;
    bool overLargest = false; ///< the file is one byte over the type's largest layout
    const char* warning = nullptr; ///< in a warning line of the log, when the arrived file is refused
};

const UploadEnd kUploadEnds[] = {
    {"OffsetHasNoPanelName", 1, 64, true, 11, 15000, false, "TransferFinished no file of type 1"},
    {"GainOf19Bytes", 2, 19, true, 16, 15000, false, "TransferFinished conversion failed: "},
    {"SuccessWithoutANewFile", 2, 0, true, 11, 15000, false, "not delivered: "},
    {"NoReport", 2, 64, false, 24, 125000},
    {"DefectOverItsLargestLayout", 4, 0, true, 16, 15000, true, "TransferFinished file too large: "},
};

TEST_P(CorvoTransferTasksTest, UploadsThatFailEndWithTheirCode)
{
    ASSERT_TRUE(Connected());
    const std::string stale = WorkDir() + "/upload/" + kSerial + "/corrections/correction.gn";
    for (const UploadEnd& end : kUploadEnds) {
        SCOPED_TRACE(end.name);
        ForgetEvents();
        // An older file from an earlier upload must not be taken.
        std::filesystem::create_directories(std::filesystem::path(stale).parent_path());
        const Bytes old = fpdtest::PanelGainFile(1, 1);
        WriteFileBytes(stale, std::string(old.begin(), old.end()));
        SimCorvoTransferPlan plan;
        const size_t bytes = end.overLargest
                                 ? static_cast<size_t>(LargestPanelFile(end.type, Attr(ids::Attr_Width), Attr(ids::Attr_Height)) + 1)
                                 : end.bytes;
        plan.writeUpload = bytes > 0;
        plan.reportUpload = end.report;
        plan.uploadContent = Bytes(bytes, 1);
        transfer->SetPlan(plan);
        ASSERT_EQ(InvokeTransfer(ids::Cmd_UploadCaliFile, end.type, 1, File("out.tpl")), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_UploadCaliFile, end.maxMs)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UploadCaliFile, 5, end.code)) << Log();
        // A refused file is a warning, not a line of information.
        if (end.warning != nullptr) {
            EXPECT_TRUE(Contains(LineWith(Log(), end.warning), " WARN ")) << Log();
        }
        // Nothing at the client's path, and what the panel wrote for the
        // failed upload goes with it.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(File("out.tpl"))));
        const std::string name = q2::CorrectionFileName(end.type);
        if (!name.empty()) {
            EXPECT_FALSE(std::filesystem::exists(WorkDir() + "/upload/" + kSerial + "/corrections/" + name));
        }
    }
}

/// Where an uploaded lag file is to go, and what stands there first.
enum class SaveTarget { ReadOnlyFile, FolderAtTheName, MissingFolder, Writable };

struct SaveEnd {
    const char* name;
    SaveTarget target;
    bool convertible; ///< the panel's data is a lag file (else 100 bytes that are none)
    int32_t code;
    /// In the log's warning: right after the path (null for data refused),
    /// and the cause further on.
    const char* afterPath;
    const char* cause;
};

const SaveEnd kSaveEnds[] = {
    {"ReadOnlyFile", SaveTarget::ReadOnlyFile, true, fpd::kOpenFileFailed, " is read-only (mode 0444)", ""},
    {"FolderAtTheName", SaveTarget::FolderAtTheName, true, fpd::kOpenFileFailed, " is a folder", ""},
    {"MissingFolder", SaveTarget::MissingFolder, true, fpd::kOpenFileFailed, ".tmp.", ": No such file or directory"},
    {"DataThatIsNoLagFile", SaveTarget::Writable, false, fpd::kInvalidFileFormat, nullptr, nullptr},
};

// A lag file the panel sent that converts but cannot be saved where the
// client asked ends the upload with 11 and the save's reason, with the path,
// in a warning; only data that does not convert ends it with 16.
TEST_P(CorvoTransferTasksTest, AnUploadWhoseSaveFailsEndsWithTheSavesCodeAndReason)
{
    ASSERT_TRUE(Connected());
    const int32_t width = Attr(ids::Attr_Width);
    const int32_t height = Attr(ids::Attr_Height);
    for (const SaveEnd& end : kSaveEnds) {
        SCOPED_TRACE(end.name);
        ForgetEvents();
        std::string target = File(std::string(end.name) + ".lag");
        switch (end.target) {
        case SaveTarget::ReadOnlyFile:
            WriteFileBytes(target, "old");
            std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
            break;
        case SaveTarget::FolderAtTheName: std::filesystem::create_directory(target); break;
        case SaveTarget::MissingFolder: target = File("missing/" + std::string(end.name) + ".lag"); break;
        case SaveTarget::Writable: break;
        }
        SimCorvoTransferPlan plan;
        plan.uploadContent = end.convertible ? Bytes(128 + static_cast<size_t>(width) * height * 2, 7) : Bytes(100, 7);
        transfer->SetPlan(plan);
        ASSERT_EQ(InvokeTransfer(ids::Cmd_UploadCaliFile, 5, 1, target), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_UploadCaliFile, 15000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UploadCaliFile, 5, end.code)) << Log();
        const std::string log = Log();
        if (end.afterPath != nullptr) {
            const std::string line(LineWith(log, "TransferFinished " + target));
            EXPECT_TRUE(Contains(line, " WARN ")) << log;
            EXPECT_TRUE(Contains(line, target + end.afterPath)) << log;
            EXPECT_TRUE(Contains(line, end.cause)) << log;
            EXPECT_FALSE(Contains(log, "conversion failed")) << log;
        } else {
            EXPECT_TRUE(Contains(LineWith(log, "TransferFinished conversion failed: -30"), " WARN ")) << log;
        }
        // What stood at the name is as it was.
        if (end.target == SaveTarget::ReadOnlyFile) {
            EXPECT_EQ(ReadAll(target), "old");
        }
        if (end.target == SaveTarget::FolderAtTheName) {
            EXPECT_TRUE(std::filesystem::is_directory(target));
        }
        if (end.target == SaveTarget::MissingFolder) {
            EXPECT_FALSE(std::filesystem::exists(File("missing")));
        }
    }
}

// A correction-file download of a type the panel has no correction file of
// fails at once with the missing file's code, nothing staged, registered or
// announced.
TEST_P(CorvoTransferTasksTest, ADownloadOfATypeWithoutACorrectionFileFailsAsAMissingFile)
{
    ASSERT_TRUE(Connected());
    const std::string source = File("my.gn");
    WriteGainTemplate(source);
    for (const int32_t type : {1, 6}) {
        SCOPED_TRACE(type);
        ForgetEvents();
        ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, type, 1, source, ""), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 5000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 5, fpd::kFileNotExist)) << Log();
        EXPECT_TRUE(Contains(LineWith(Log(), "CQ2UpdateFile::UploadTemplate refused: no correction file of this type"),
                             " WARN "))
            << Log();
    }
    EXPECT_TRUE(Sent(226).empty());
    EXPECT_TRUE(service->Registrations().empty());
}

TEST_P(CorvoTransferTasksTest, ASerialThatIsNotAPlainNameStartsNothing)
{
    SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
    fields.serial = "../../../abcd";
    ASSERT_TRUE(panel->SetFields(SimCorvoBlock::Both, fields));
    ASSERT_TRUE(Connected());
    ASSERT_EQ(detector->Invoke(ids::Cmd_UploadDetectorLog, nullptr, 0), 1);
    ASSERT_TRUE(EndedAndReady(ids::Cmd_UploadDetectorLog, 5000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_UploadDetectorLog, 5, 22));
    EXPECT_TRUE(Sent(231).empty());
    EXPECT_TRUE(service->Registrations().empty());
    EXPECT_TRUE(Contains(Log(), "not a plain name"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::canonical(Dir()).parent_path() / "abcd"));
}

// A link, a dangling link, a FIFO or a folder at each fixed name the
// transfers write (the log archive, the staged correction file, the staged
// firmware image): the task ends with 11 at once, the log names the file,
// and nothing is written through what was planted.
TEST_P(CorvoTransferTasksTest, PlantedFilesAreRefusedAndLeftAsTheyAre)
{
    ASSERT_TRUE(Connected());
    const std::string gain = File("my.gn");
    WriteGainTemplate(gain);
    const std::string pack = WritePack(Dir() + "fw", 40);
    const std::string outside = WorkDir() + "/outside.bin";
    const std::string archive = WorkDir() + "/DetectorLog.bz2";
    const std::string staged = WorkDir() + "/update/" + kSerial + "/corrections/correction.gn";
    const std::string image = WorkDir() + "/update/pack_2.img";
    for (const fpdtest::PlantedKind& kind : fpdtest::kPlantedKinds) {
        SCOPED_TRACE(kind.name);
        const char* reason = kind.planted == fpdtest::Planted::Fifo     ? " is not a regular file"
                             : kind.planted == fpdtest::Planted::Folder ? " is a folder"
                                                                        : " is a symbolic link";
        ForgetEvents();
        ASSERT_EQ(fpdtest::Plant(archive, kind.planted, outside), "");
        SimCorvoTransferPlan plan;
        plan.uploadContent = Bytes{'B', 'Z', 'h', '9'};
        transfer->SetPlan(plan);
        ASSERT_EQ(detector->Invoke(ids::Cmd_UploadDetectorLog, nullptr, 0), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_UploadDetectorLog, 10000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UploadDetectorLog, 5, fpd::kOpenFileFailed)) << Log();
        EXPECT_EQ(fpdtest::PlantedIntact(archive, kind.planted, outside), "");
        EXPECT_TRUE(Contains(Log(), std::string("DetectorLog.bz2") + reason)) << Log();

        ForgetEvents();
        transfer->SetPlan(SimCorvoTransferPlan{});
        ASSERT_EQ(fpdtest::Plant(staged, kind.planted, outside), "");
        ASSERT_EQ(InvokeTransfer(ids::Cmd_DownloadCaliFile, 2, 3, gain, "desc"), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_DownloadCaliFile, 10000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_DownloadCaliFile, 5, fpd::kOpenFileFailed)) << Log();
        EXPECT_EQ(fpdtest::PlantedIntact(staged, kind.planted, outside), "");
        EXPECT_TRUE(Contains(Log(), std::string("corrections/correction.gn") + reason)) << Log();

        ForgetEvents();
        ASSERT_EQ(fpdtest::Plant(image, kind.planted, outside), "");
        ASSERT_EQ(InvokeFirmware(pack), 1);
        ASSERT_TRUE(EndedAndReady(ids::Cmd_UpdateFirmware, 10000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UpdateFirmware, 5, fpd::kOpenFileFailed)) << Log();
        EXPECT_EQ(fpdtest::PlantedIntact(image, kind.planted, outside), "");
        EXPECT_TRUE(Contains(Log(), std::string("update/pack_2.img") + reason)) << Log();
        // Each planted thing goes before the next kind is planted.
        std::error_code error;
        for (const std::string& path : {archive, staged, image}) std::filesystem::remove_all(path, error);
    }
    EXPECT_TRUE(Sent(224).empty());
    EXPECT_TRUE(Sent(226).empty());
}

// A folder of a path the transfers write or have the file-transfer service
// write into, replaced by a link to a folder elsewhere: the task ends with
// 11 before anything is staged, registered or asked for, the log names the
// link, and nothing reaches the folder it points to.
TEST_P(CorvoTransferTasksTest, ALinkedFolderIsRefusedNamedAndNothingIsWrittenThrough)
{
    ASSERT_TRUE(Connected());
    const std::string gain = File("my.gn");
    WriteGainTemplate(gain);
    const std::string pack = WritePack(Dir() + "fw", 40);
    const std::string outside = File("outside");
    enum class Task { UploadLog, UploadCaliFile, DownloadCaliFile, UpdateFirmware };
    const std::pair<fpdtest::LinkedFolder, Task> kCases[] = {
        {{"Upload_Log", "upload"}, Task::UploadLog},
        {{"UploadSerial_Log", "upload/SN"}, Task::UploadLog},
        {{"UploadLogs_Log", "upload/SN/logs"}, Task::UploadLog},
        {{"Upload_CaliFile", "upload"}, Task::UploadCaliFile},
        {{"UploadSerial_CaliFile", "upload/SN"}, Task::UploadCaliFile},
        {{"UploadCorrections_CaliFile", "upload/SN/corrections"}, Task::UploadCaliFile},
        {{"Update_Firmware", "update"}, Task::UpdateFirmware},
        {{"Update_CaliFile", "update"}, Task::DownloadCaliFile},
        {{"UpdateSerial_CaliFile", "update/SN"}, Task::DownloadCaliFile},
        {{"UpdateCorrections_CaliFile", "update/SN/corrections"}, Task::DownloadCaliFile},
    };
    for (const auto& [linked, task] : kCases) {
        SCOPED_TRACE(linked.name);
        ForgetEvents();
        const std::string link = fpdtest::LinkedFolderPath(Dir(), linked.folder, kSerial);
        ASSERT_EQ(fpdtest::PlantFolderLink(link, outside), "");
        SimCorvoTransferPlan plan;
        plan.uploadContent = task == Task::UploadLog ? Bytes{'B', 'Z', 'h', '9'}
                                                     : fpdtest::PanelGainFile(Attr(ids::Attr_Width), Attr(ids::Attr_Height));
        transfer->SetPlan(plan);
        int32_t cmd = 0;
        switch (task) {
        case Task::UploadLog:
            cmd = ids::Cmd_UploadDetectorLog;
            ASSERT_EQ(detector->Invoke(cmd, nullptr, 0), 1);
            break;
        case Task::UploadCaliFile:
            cmd = ids::Cmd_UploadCaliFile;
            ASSERT_EQ(InvokeTransfer(cmd, 2, 1, File("up.gn")), 1);
            break;
        case Task::DownloadCaliFile:
            cmd = ids::Cmd_DownloadCaliFile;
            ASSERT_EQ(InvokeTransfer(cmd, 2, 3, gain, "desc"), 1);
            break;
        case Task::UpdateFirmware:
            cmd = ids::Cmd_UpdateFirmware;
            ASSERT_EQ(InvokeFirmware(pack), 1);
            break;
        }
        ASSERT_TRUE(EndedAndReady(cmd, 10000)) << Log();
        EXPECT_TRUE(EndedWith(cmd, 5, fpd::kOpenFileFailed)) << Log();
        EXPECT_TRUE(Contains(Log(), link + " is a symbolic link")) << Log();
        EXPECT_EQ(fpdtest::NothingWrittenIn(outside), "");
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        std::error_code error;
        std::filesystem::remove(link, error);
    }
    EXPECT_TRUE(service->Registrations().empty());
    for (uint8_t command : {uint8_t{224}, uint8_t{226}, uint8_t{231}}) EXPECT_TRUE(Sent(command).empty()) << int{command};
}

CORVO_TASK_BUILDS(CorvoTransferTasksTest);

} // namespace

} // namespace corvotasktest

} // namespace corvo
