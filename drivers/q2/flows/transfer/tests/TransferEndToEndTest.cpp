// File transfer through Brisa.so and the simulated panel, on the fake tick:
// a correction-file download (its announcing frames, the file the panel
// reassembles, each failure the flow handles, and a clean next transfer),
// correction-file and log uploads with packets out of order and malformed,
// the panel's abort, and firmware updates from generated packs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/files/CommonTemplateFile.h"
#include "framework/files/FpdFileBase.h"
#include "framework/files/GainTemplateFile.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "sim/q2panel/SimQ2TransferControl.h"
#include "testing/CorrectionSourceTable.h"
#include "testing/PlantedFile.h"
#include "testing/PlantedFolder.h"
#include "testing/TextChecks.h"

namespace q2 {

using namespace simq2;

namespace {

using namespace q2flow;
namespace fs = std::filesystem;

constexpr const char* kSerial = "SIMQ2PANEL001";

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

/// The files (anything but folders) under `dir`, or none when it is absent.
std::vector<std::string> FilesUnder(const std::string& dir)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, error))
        if (!entry.is_directory()) files.push_back(entry.path().string());
    return files;
}

FpdParam Int(int32_t v)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(v);
    return param;
}

FpdParam Str(const std::string& text)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeTextValue(text);
    return param;
}

class Q2TransferTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        auto find = SimExport<SimQ2TransferControlFn>(kSimQ2TransferControlExport);
        ASSERT_NE(find, nullptr);
        transfer = find();
        transfer->Clear();
        // The firmware watchdog is short so that its time-out is reached quickly.
        ASSERT_TRUE(Create(PanelConfig("", "Cfg_FWUpdTimeOut=3\r\n")));
        ASSERT_TRUE(ConnectToPanel());
        ForgetEvents();
        workDir = Text(ids::Attr_WorkDir);
    }
    void TearDown() override
    {
        if (transfer != nullptr) transfer->Clear();
        Q2FlowTest::TearDown();
    }

    SimQ2TransferPlan Plan()
    {
        SimQ2TransferPlan plan;
        plan.expectedHost = kHostIp;
        return plan;
    }

    /// A gain template of the panel's image size (many packets once
    /// converted) and the "correction.gn" its header and block make.
    std::string GainTemplate(std::vector<uint8_t>& layout)
    {
        const auto width = static_cast<uint32_t>(Attr(ids::Attr_Width));
        const auto height = static_cast<uint32_t>(Attr(ids::Attr_Height));
        CGainTemplateFile gain;
        EXPECT_EQ(gain.Create(width, height, 0), 0);
        auto header = gain.HeaderImage();
        header[410] = 1;  // one pair
        header[408] = 9;
        header[422] = 0x34;
        header[423] = 0x12;
        header[424] = 0x78;
        header[425] = 0x56;
        CDataBlock& block = gain.GetBlocks()[0];
        for (uint32_t i = 0; i < block.Length(); ++i) block.Data()[i] = static_cast<uint8_t>(i * 3);
        const std::string path = workDir + "gain_test.tpl";
        EXPECT_EQ(gain.Save(path, true), 0);
        layout.clear();
        for (const uint32_t side : {width, height})
            for (int shift : {0, 8, 16, 24}) layout.push_back(static_cast<uint8_t>(side >> shift));
        layout.insert(layout.end(), {1, 0, 9, 0, 0x34, 0x12, 0x78, 0x56});
        layout.insert(layout.end(), block.Data(), block.Data() + block.Length());
        return path;
    }

    int32_t Download(const std::string& path, int32_t type = 2)
    {
        std::vector<FpdParam> params = {Int(type), Int(1), Str(path), Str("desc")};
        return detector->Invoke(ids::Cmd_DownloadCaliFile, params.data(), static_cast<int32_t>(params.size()));
    }

    int32_t Upload(int32_t type, const std::string& path)
    {
        std::vector<FpdParam> params = {Int(type), Int(3), Str(path)};
        return detector->Invoke(ids::Cmd_UploadCaliFile, params.data(), static_cast<int32_t>(params.size()));
    }

    /// The end of `cmd`'s task: the event and its code.
    TaskEvent Outcome(int32_t cmd)
    {
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == cmd) return e;
        return {0, 0, 0};
    }

    /// The payload of the last frame of `command` the driver sent.
    std::vector<uint8_t> Sent(int32_t command)
    {
        std::vector<uint8_t> payload;
        for (const SimQ2LogEntry& entry : FromDriver())
            if (entry.command == command) payload = entry.payload;
        return payload;
    }

    ISimQ2TransferControl* transfer = nullptr;
    std::string workDir;

private:
};

TEST_F(Q2TransferTest, DownloadCorrectionFile)
{
    std::vector<uint8_t> layout;
    const std::string source = GainTemplate(layout);
    transfer->SetPlan(Plan());
    ASSERT_EQ(Download(source), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{4, ids::Cmd_DownloadCaliFile, 0}));
    const SimQ2TransferRecord record = transfer->Record();
    EXPECT_EQ(record.file, layout);
    EXPECT_EQ(record.fileType, 2);
    EXPECT_EQ(record.name, "correction.gn");
    EXPECT_EQ(record.packets, (layout.size() + 32767) / 32768);
    EXPECT_TRUE(record.problems.empty()) << record.problems.front();
    EXPECT_EQ(record.users, std::vector<std::string>{std::string(kSerial) + "-DN"});
    EXPECT_TRUE(fs::exists(workDir + "update/" + kSerial + "/corrections/correction.gn"));
    // 226: kind 2, the template's time stamp as name, map index 1, the source's size.
    const std::vector<uint8_t> announce = Sent(0xE2);
    ASSERT_EQ(announce.size(), 38u);
    EXPECT_EQ(announce[0], 2);
    CFpdFileBase loaded;
    ASSERT_EQ(loaded.Load(source), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&announce[1]), 23), loaded.GetTimeStamp().Format());
    EXPECT_EQ(announce[33], 1);
    const uint32_t size = static_cast<uint32_t>(fs::file_size(source));
    EXPECT_EQ((uint32_t{announce[34]} << 24) | (uint32_t{announce[35]} << 16) | (uint32_t{announce[36]} << 8) | announce[37], size);
    // 227: the file's path under the update tree, never the local directories.
    const std::vector<uint8_t> download = Sent(0xE3);
    ASSERT_EQ(download.size(), 329u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&download[3])), std::string("/") + kSerial + "/corrections/correction.gn");
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    const std::string log = Log();
    EXPECT_EQ(log.find("-DN"), std::string::npos);
    EXPECT_EQ(log.find("-UP"), std::string::npos);
}

// A correction file that is no file to read is refused before anything is
// staged or announced, with its code and the reason in the log.
TEST_F(Q2TransferTest, CorrectionFilesThatAreNoFileAreRefusedUnsent)
{
    TempFolder sources;
    for (const fpdtest::CorrectionSourceRow& row : fpdtest::kUnreadableCorrectionSources) {
        SCOPED_TRACE(row.name);
        ForgetEvents();
        const std::string path = row.make(sources);
        ASSERT_EQ(Download(path), 1);
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile, 5000));
        EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{5, ids::Cmd_DownloadCaliFile, row.code}));
        EXPECT_TRUE(Contains(Log(), "CDetectorQ2::correction file refused (" + std::to_string(row.code) + "): " + path +
                                        row.reason))
            << Log();
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2 && Attr(ids::Attr_State) == ids::Enm_State_Ready; },
                             5000));
    }
    const std::vector<int32_t> sent = Commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xE2), 0);
    EXPECT_FALSE(fs::exists(workDir + "update/" + kSerial + "/corrections"));
}

// A gain or defect template that does not fit - its size is not the
// panel's, or a gain template has less than one plane in its
// block - is refused with 15 before anything is staged or announced, the
// log naming the file, its size and (gain) its block's length; then a whole
// template of the panel's size goes as usual, and so does the template a
// gain file uploaded from the panel was converted into.
TEST_F(Q2TransferTest, TemplatesThatDoNotFitAreRefusedUnsent)
{
    const auto width = static_cast<uint16_t>(Attr(ids::Attr_Width));
    const auto height = static_cast<uint16_t>(Attr(ids::Attr_Height));
    TempFolder sources;
    for (const fpdtest::UnfitTemplateRow& row : fpdtest::kUnfitTemplates) {
        SCOPED_TRACE(row.name);
        ForgetEvents();
        const std::string path = fpdtest::WriteUnfitTemplate(sources, row, width, height);
        ASSERT_EQ(Download(path, row.fileType), 1);
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile, 5000));
        EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{5, ids::Cmd_DownloadCaliFile, fpd::kTemplateMismatch}));
        EXPECT_TRUE(Contains(Log(), "CDetectorQ2::correction file refused (15): " +
                                        fpdtest::UnfitTemplateReason(path, row, width, height)))
            << Log();
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2 && Attr(ids::Attr_State) == ids::Enm_State_Ready; },
                             5000));
    }
    const std::vector<int32_t> sent = Commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xE2), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xE3), 0);
    EXPECT_TRUE(FilesUnder(workDir + "update").empty());
    EXPECT_FALSE(fs::exists(workDir + "update/" + kSerial + "/corrections"));

    std::vector<uint8_t> layout;
    const std::string source = GainTemplate(layout);
    transfer->SetPlan(Plan());
    ForgetEvents();
    ASSERT_EQ(Download(source), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{4, ids::Cmd_DownloadCaliFile, 0}));
    EXPECT_EQ(transfer->Record().file, layout);

    SimQ2TransferPlan upload = Plan();
    upload.uploadFile = fpdtest::PanelGainFile(width, height);
    transfer->Clear();
    transfer->SetPlan(upload);
    ForgetEvents();
    const std::string converted = workDir + "uploaded.gn";
    ASSERT_EQ(Upload(2, converted), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile));
    ASSERT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{4, ids::Cmd_UploadCaliFile, 0}));
    transfer->Clear();
    transfer->SetPlan(Plan());
    ForgetEvents();
    ASSERT_EQ(Download(converted), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{4, ids::Cmd_DownloadCaliFile, 0}));
    // The panel gets back what it sent: its count, value, pair and plane
    // behind the size (the 8 bytes it does not read).
    const std::vector<uint8_t> panelFile = fpdtest::PanelGainFile(width, height);
    const std::vector<uint8_t> received = transfer->Record().file;
    ASSERT_EQ(received.size(), panelFile.size());
    EXPECT_TRUE(std::equal(panelFile.begin() + 8, panelFile.end(), received.begin() + 8));
}

struct FailureCase {
    const char* what;
    int32_t startResult;
    int32_t endResult;
    int32_t reportCode;
    int32_t dropAfter;
    int32_t code;
    /// The panel's answer to an announcing command (0: its usual answer).
    uint8_t answered = 0;
    SimQ2TransferAnswer answer{};
};
class Q2DownloadFailure : public Q2TransferTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(Q2DownloadFailure, EndsInReadyAndTheNextStartsClean)
{
    const FailureCase& c = GetParam();
    std::vector<uint8_t> layout;
    const std::string source = GainTemplate(layout);
    SimQ2TransferPlan plan = Plan();
    plan.startResult = c.startResult;
    plan.endResult = c.endResult;
    plan.reportCode = c.reportCode;
    plan.dropAfterPackets = c.dropAfter;
    if (c.answered != 0) plan.answers[c.answered] = c.answer;
    transfer->SetPlan(plan);
    ASSERT_EQ(Download(source), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile, 15000));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{5, ids::Cmd_DownloadCaliFile, c.code})) << c.what;
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000)) << c.what;
    // The failed transfer takes the file it staged with it.
    const std::string staged = workDir + "update/" + kSerial + "/corrections/correction.gn";
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged))) << c.what;
    EXPECT_TRUE(Contains(Log(), "Removed " + staged + " of the failed transfer")) << c.what;

    transfer->ReportImageChannel(4);
    transfer->Clear();
    transfer->SetPlan(Plan());
    ForgetEvents();
    ASSERT_EQ(Download(source), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{4, ids::Cmd_DownloadCaliFile, 0})) << c.what;
    EXPECT_EQ(transfer->Record().file, layout);
}
INSTANTIATE_TEST_SUITE_P(Failures, Q2DownloadFailure,
                         testing::Values(FailureCase{"start refused", 1, 0, 0, -1, 1047},
                                         FailureCase{"end refused", 0, 1, 0, -1, 1056},
                                         FailureCase{"report failed", 0, 0, 5, -1, 1017},
                                         FailureCase{"channel drop", 0, 0, 0, 1, 32},
                                         FailureCase{"announcement silent", 0, 0, 0, -1, 22, 0xE2, {true, 0x80, {}}},
                                         FailureCase{"download silent", 0, 0, 0, -1, 22, 0xE3, {true, 0x80, {}}}));

TEST_F(Q2TransferTest, UploadCorrectionFileOutOfOrder)
{
    const std::vector<uint8_t> file = Pattern(70000, 5);
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = file;
    plan.packetOrder = {0, 2, 1, 2};
    plan.malformedPackets = true;
    transfer->SetPlan(plan);
    const std::string target = workDir + "client.lag";
    ASSERT_EQ(Upload(5, target), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{4, ids::Cmd_UploadCaliFile, 0}));
    EXPECT_EQ(ReadAll(workDir + "upload/" + kSerial + "/corrections/correction.lag"), file);
    // The panel's raw lag template reaches the client converted to the
    // driver's template format.
    std::vector<uint8_t> converted = ReadAll(target);
    CFpdFileBase parsed;
    EXPECT_EQ(parsed.ParseBuffer(converted.data(), static_cast<uint32_t>(converted.size())), 0);
    EXPECT_NE(converted, file);
    EXPECT_EQ(transfer->Record().users, std::vector<std::string>{std::string(kSerial) + "-UP"});
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

TEST_F(Q2TransferTest, UploadWithAFailedReportEndsWithItsError)
{
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = Pattern(1000, 4);
    plan.uploadReport = 34; // the panel's "parameter error"
    transfer->SetPlan(plan);
    ASSERT_EQ(Upload(5, workDir + "client.lag"), 1);
    // Reported at once, not by the stale-task rule a few seconds later.
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile, 1000));
    EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{5, ids::Cmd_UploadCaliFile, 1055}));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// An upload that fails after the panel sent its file: the task ends with
// its code and the reason in the log, the received file goes, and the
// client's path holds nothing new (a file of the client's own there is
// left as it was).
struct UploadFailureCase {
    const char* name;
    int32_t type;
    std::vector<uint8_t> file;
    int32_t code;
    const char* reason;
    bool clientFileBefore;
};
class Q2UploadFailure : public Q2TransferTest, public testing::WithParamInterface<UploadFailureCase> {};

TEST_P(Q2UploadFailure, LeavesNothingNewAtTheClientsPath)
{
    const UploadFailureCase& c = GetParam();
    const std::string target = workDir + "client.tpl";
    const std::string own = "the client's own file";
    if (c.clientFileBefore) std::ofstream(target, std::ios::binary) << own;
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = c.file;
    transfer->SetPlan(plan);
    ASSERT_EQ(Upload(c.type, target), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{5, ids::Cmd_UploadCaliFile, c.code}));
    EXPECT_TRUE(Contains(Log(), c.reason)) << Log();
    if (c.clientFileBefore) {
        const std::vector<uint8_t> bytes = ReadAll(target);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), own);
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    const std::string received = workDir + "upload/" + kSerial + "/corrections/" + CorrectionFileName(c.type);
    EXPECT_FALSE(fs::exists(fs::symlink_status(received)));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
}
INSTANTIATE_TEST_SUITE_P(
    Failures, Q2UploadFailure,
    testing::Values(UploadFailureCase{"Empty", 5, {}, 11, "the panel sent an empty file", false},
                    UploadFailureCase{"EmptyOverAClientFile", 5, {}, 11, "the panel sent an empty file", true},
                    UploadFailureCase{"NotAGainFile", 2, Pattern(19, 1), 16, "does not convert", false},
                    UploadFailureCase{"NotAGainFileOverAClientFile", 2, Pattern(19, 1), 16, "does not convert", true}),
    [](const auto& info) { return std::string(info.param.name); });


// An upload of every type that is not delivered - the panel sent 0 bytes,
// the client's path cannot take the file, or the panel reported the
// transfer failed after it sent the file: the task fails with its code, the
// client's path holds nothing new, and no file is left under upload/. The
// file reaches the client's path in one place only (after the panel's
// completion report), so a refusal is logged once.
struct UndeliveredUploadCase {
    const char* name;
    int32_t cmd;
    int32_t type;            ///< Cmd_UploadCaliFile's file type
    std::vector<uint8_t> file;
    int32_t report;          ///< the panel's completion report (0: success)
    bool folderAtTarget;     ///< a folder stands at the client's path
    int32_t code;
    const char* refusal;     ///< the log line's text, logged once; null: none
};
void PrintTo(const UndeliveredUploadCase& c, std::ostream* os) { *os << c.name; }
class Q2UndeliveredUpload : public Q2TransferTest, public testing::WithParamInterface<UndeliveredUploadCase> {};

TEST_P(Q2UndeliveredUpload, FailsAndLeavesNoFile)
{
    const UndeliveredUploadCase& c = GetParam();
    const std::string target = workDir + (c.cmd == ids::Cmd_UploadDetectorLog ? "DetectorLog.bz2" : "out.bin");
    if (c.folderAtTarget) fs::create_directory(target);
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = c.file;
    plan.uploadReport = c.report;
    transfer->SetPlan(plan);
    if (c.cmd == ids::Cmd_UploadDetectorLog)
        ASSERT_EQ(Invoke(c.cmd), fpd::kPending);
    else
        ASSERT_EQ(Upload(c.type, target), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(c.cmd));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, c.cmd, c.code}}));
    const auto ended = client.FindFrom(0, [&](const RecordedEvent& e) { return e.eventId == 5 && e.param1 == c.cmd; });
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->text, "Task failed");
    // The panel sent the whole file and the host answered its end once.
    const SimQ2TransferRecord record = transfer->Record();
    EXPECT_EQ(std::count(record.responses.begin(), record.responses.end(), std::pair<uint16_t, uint16_t>{2, 0}), 1);
    const std::string log = Log();
    if (c.refusal != nullptr) {
        EXPECT_EQ(Occurrences(log, c.refusal), 1u) << log;
    }
    EXPECT_EQ(Occurrences(log, "not delivered"), c.refusal != nullptr ? 1u : 0u) << log;
    if (c.folderAtTarget) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)) && fs::is_empty(target));
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    EXPECT_EQ(FilesUnder(workDir + "upload"), std::vector<std::string>{});
}
INSTANTIATE_TEST_SUITE_P(
    Uploads, Q2UndeliveredUpload,
    testing::Values(
        UndeliveredUploadCase{"EmptyOffset", ids::Cmd_UploadCaliFile, 1, {}, 0, false, 11, "the panel sent an empty file"},
        UndeliveredUploadCase{"EmptyGridRemoval", ids::Cmd_UploadCaliFile, 6, {}, 0, false, 11, "the panel sent an empty file"},
        UndeliveredUploadCase{"EmptyArmLog", ids::Cmd_UploadCaliFile, 160, {}, 0, false, 11, "the panel sent an empty file"},
        UndeliveredUploadCase{"EmptyCustomFile", ids::Cmd_UploadCaliFile, 162, {}, 0, false, 11, "the panel sent an empty file"},
        UndeliveredUploadCase{"EmptyDetectorLog", ids::Cmd_UploadDetectorLog, 0, {}, 0, false, 11, "the panel sent an empty file"},
        UndeliveredUploadCase{"GridRemovalAtAFolder", ids::Cmd_UploadCaliFile, 6, Pattern(1000, 7), 0, true, 11, "not delivered"},
        UndeliveredUploadCase{"DetectorLogAtAFolder", ids::Cmd_UploadDetectorLog, 0, Pattern(1000, 7), 0, true, 11, "not delivered"},
        UndeliveredUploadCase{"GridRemovalReportedFailed", ids::Cmd_UploadCaliFile, 6, Pattern(1000, 7), 34, false, 1055, nullptr},
        UndeliveredUploadCase{"DetectorLogReportedFailed", ids::Cmd_UploadDetectorLog, 0, Pattern(1000, 7), 34, false, 1055, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A file type the driver does not convert reaches the client's path as the
// panel sent it.
TEST_F(Q2TransferTest, UploadGridRemovalFileAsSent)
{
    const std::vector<uint8_t> file = Pattern(40000, 8);
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = file;
    transfer->SetPlan(plan);
    const std::string target = workDir + "out.bin";
    ASSERT_EQ(Upload(6, target), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{4, ids::Cmd_UploadCaliFile, 0}));
    EXPECT_EQ(ReadAll(target), file);
    EXPECT_EQ(ReadAll(workDir + "upload/" + kSerial + "/files/file6.bin"), file);
}


// An uploaded template or custom-files container whose write at the
// client's path fails: the task ends with the write's code (11) and the
// reason in the log, and every file that stood there keeps its bytes (a new
// one is written beside it and renamed over it once whole, never after the
// old one was removed). What blocks the write is a folder planted at the
// name, or an old file its user made read-only.
struct TemplateWriteCase {
    const char* name;
    int32_t type;
    /// The uploaded file: the panel's gain layout, or a container of the
    /// driver's format of `containerType` holding `blocks`.
    const char* containerType;
    std::vector<std::string> blocks;
    const char* target;
    std::vector<std::pair<std::string, std::string>> oldFiles;
    /// A folder planted at this name, or with `readOnly` the old file at it
    /// made read-only.
    const char* blocked;
    bool readOnly;
    /// The log's reason, with '@' for the work directory.
    const char* reason;
    /// Files that hold these bytes afterwards.
    std::vector<std::pair<std::string, std::string>> after;
};
void PrintTo(const TemplateWriteCase& c, std::ostream* os) { *os << c.name; }
class Q2TemplateWriteFailure : public Q2TransferTest, public testing::WithParamInterface<TemplateWriteCase> {};

TEST_P(Q2TemplateWriteFailure, FailsTheTaskAndKeepsTheOldFiles)
{
    const TemplateWriteCase& c = GetParam();
    std::vector<uint8_t> upload(40, 0); // a gain layout of no planes
    if (c.containerType[0] != '\0') {
        CFpdFileBase container;
        container.SetFileType(c.containerType);
        for (const std::string& b : c.blocks) container.GetBlocks().emplace_back(b.data(), static_cast<uint32_t>(b.size()));
        ASSERT_EQ(container.Save(workDir + "container.bin", false), 0);
        upload = ReadAll(workDir + "container.bin");
    }
    for (const auto& [name, bytes] : c.oldFiles) {
        fs::create_directories(fs::path(workDir + name).parent_path());
        std::ofstream(workDir + name, std::ios::binary) << bytes;
    }
    if (c.readOnly) {
        fs::permissions(workDir + c.blocked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    } else {
        fs::create_directories(workDir + c.blocked);
        std::ofstream(workDir + c.blocked + "/keep", std::ios::binary) << "kept";
    }
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = upload;
    transfer->SetPlan(plan);
    ASSERT_EQ(Upload(c.type, workDir + c.target), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{5, ids::Cmd_UploadCaliFile, fpd::kOpenFileFailed}));
    std::string reason = c.reason;
    for (size_t at; (at = reason.find('@')) != std::string::npos;) reason.replace(at, 1, workDir);
    EXPECT_TRUE(Contains(Log(), "not delivered: " + reason)) << Log();
    std::vector<std::pair<std::string, std::string>> after = c.after;
    if (!c.readOnly) after.emplace_back(std::string(c.blocked) + "/keep", "kept");
    for (const auto& [name, bytes] : after) {
        const std::vector<uint8_t> held = ReadAll(workDir + name);
        EXPECT_EQ(std::string(held.begin(), held.end()), bytes) << name;
    }
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
}
INSTANTIATE_TEST_SUITE_P(
    Writes, Q2TemplateWriteFailure,
    testing::Values(
        TemplateWriteCase{"PanelGainOverAReadOnlyFile", 2, "", {}, "client.tpl", {{"client.tpl", "old template"}},
                          "client.tpl", true, "refused to write @client.tpl: @client.tpl is read-only (mode 0444)",
                          {{"client.tpl", "old template"}}},
        TemplateWriteCase{"DriverFormatGainAtAFolder", 2, "gain", {"pixels"}, "client.tpl", {}, "client.tpl", false,
                          "refused to write @client.tpl: @client.tpl is a folder", {}},
        TemplateWriteCase{"CustomFileOverAReadOnlyFile", ids::Enm_File_CustomFile, "custom files",
                          {"a.bin", "new a", "x", "b.bin", "new b", "y"}, "custom",
                          {{"custom/a.bin", "old a"}, {"custom/b.bin", "old b"}}, "custom/b.bin", true,
                          "refused to write @custom/b.bin: @custom/b.bin is read-only (mode 0444)",
                          {{"custom/a.bin", "old a"}, {"custom/b.bin", "old b"}}},
        TemplateWriteCase{"DefectTextAtAFolder", 4, "defect", {"pix", "r", "c", "f", "text"}, "x/defect.dft",
                          {{"x/defect.dft", "old template"}}, "x/defect.txt", false,
                          "refused to write @x/defect.txt: @x/defect.txt is a folder", {{"x/defect.dft", "old template"}}},
        TemplateWriteCase{"DefectTextOverAReadOnlyFile", 4, "defect", {"pix", "r", "c", "f", "text"}, "d/ab",
                          {{"d/ab", "old template"}, {"d/ab.txt", "old text"}}, "d/ab.txt", true,
                          "refused to write @d/ab.txt: @d/ab.txt is read-only (mode 0444)",
                          {{"d/ab", "old template"}, {"d/ab.txt", "old text"}}},
        TemplateWriteCase{"CustomFileAtAFolder", ids::Enm_File_CustomFile, "custom files",
                          {"a.bin", "new a", "x", "b.bin", "new b", "y"}, "custom", {{"custom/a.bin", "old a"}},
                          "custom/b.bin", false, "refused to write @custom/b.bin: @custom/b.bin is a folder",
                          {{"custom/a.bin", "old a"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A defect template in the driver's format with a text block: the text goes
// beside the template, in the client's folder: the name's extension
// replaced by "txt", or ".txt" appended to a name without one; nothing is
// written anywhere else (the folder above the client's path included).
struct DefectTextCase {
    const char* name;
    const char* target;
    const char* text;
};
void PrintTo(const DefectTextCase& c, std::ostream* os) { *os << c.name; }
class Q2DefectTextUpload : public Q2TransferTest, public testing::WithParamInterface<DefectTextCase> {};

TEST_P(Q2DefectTextUpload, WritesTheTextBesideTheTemplate)
{
    const DefectTextCase& c = GetParam();
    fs::create_directories(workDir + "client");
    CFpdFileBase container;
    container.SetFileType("defect");
    for (const std::string b : {"pix", "r", "c", "f", "text of the map"})
        container.GetBlocks().emplace_back(b.data(), static_cast<uint32_t>(b.size()));
    ASSERT_EQ(container.Save(workDir + "container.bin", false), 0);
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = ReadAll(workDir + "container.bin");
    fs::remove(workDir + "container.bin");
    transfer->SetPlan(plan);
    // The files beside the client's folder (the work directory's own).
    const auto TopFiles = [&] {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(workDir))
            if (!entry.is_directory()) names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> topBefore = TopFiles();
    ASSERT_EQ(Upload(4, workDir + "client/" + c.target), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{4, ids::Cmd_UploadCaliFile, 0}));
    const std::vector<uint8_t> text = ReadAll(workDir + "client/" + c.text);
    EXPECT_EQ(std::string(text.begin(), text.end()), "text of the map");
    CFpdFileBase saved;
    ASSERT_EQ(saved.Load(workDir + "client/" + c.target), 0);
    EXPECT_EQ(saved.GetBlocks().size(), 4u) << "the text is no block of the template";
    std::vector<std::string> files = FilesUnder(workDir + "client");
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {workDir + "client/" + c.target, workDir + "client/" + c.text};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(TopFiles(), topBefore) << "a file above the client's folder";
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
}
INSTANTIATE_TEST_SUITE_P(
    Names, Q2DefectTextUpload,
    testing::Values(DefectTextCase{"WithAnExtension", "defect.dft", "defect.txt"},
                    DefectTextCase{"WithoutAnExtension", "ab", "ab.txt"},
                    DefectTextCase{"ALongerExtension", "defect.tmpl", "defect.tmpl.txt"},
                    DefectTextCase{"ATextExtension", "defect.txt", "defect.txt.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// The panel reports a failed transfer after it sent the whole file: the
// received file goes with the task.
TEST_F(Q2TransferTest, AFailedReportTakesTheReceivedFile)
{
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = Pattern(1000, 4);
    plan.uploadReport = 34;
    transfer->SetPlan(plan);
    ASSERT_EQ(Invoke(ids::Cmd_UploadDetectorLog), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadDetectorLog));
    EXPECT_EQ(Outcome(ids::Cmd_UploadDetectorLog), (TaskEvent{5, ids::Cmd_UploadDetectorLog, 1055}));
    EXPECT_FALSE(fs::exists(workDir + "upload/" + kSerial + "/logs/ARMLog.INFO.tar.bz2"));
}

TEST_F(Q2TransferTest, FailedInBandStartLeavesTheAcknowledgedState)
{
    std::vector<uint8_t> layout;
    const std::string source = GainTemplate(layout);
    transfer->SetPlan(Plan());
    connection->ScriptSends(SimChannel::Image, -1, 1);
    ASSERT_EQ(Download(source), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{5, ids::Cmd_DownloadCaliFile, 32}));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), 1); // Ready, not left Busy
}

TEST_F(Q2TransferTest, UploadDetectorLog)
{
    const std::vector<uint8_t> file = Pattern(40000, 9);
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = file;
    transfer->SetPlan(plan);
    ASSERT_EQ(Invoke(ids::Cmd_UploadDetectorLog), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadDetectorLog));
    EXPECT_EQ(Outcome(ids::Cmd_UploadDetectorLog), (TaskEvent{4, ids::Cmd_UploadDetectorLog, 0}));
    EXPECT_EQ(ReadAll(workDir + "upload/" + kSerial + "/logs/ARMLog.INFO.tar.bz2"), file);
    EXPECT_EQ(ReadAll(workDir + "DetectorLog.bz2"), file);
}

// A link, a dangling link, a FIFO or a folder at a name the transfers write:
// the task ends with 11 (the file cannot be written), the log names the file
// and the reason, and nothing is written through what was planted.
class Q2TransferPlantedTest : public Q2TransferTest, public ::testing::WithParamInterface<fpdtest::PlantedKind> {};

TEST_P(Q2TransferPlantedTest, AtTheLogArchiveTheUploadIsRefused)
{
    const std::string archive = workDir + "DetectorLog.bz2";
    const std::string outside = workDir + "outside.bin";
    ASSERT_EQ(fpdtest::Plant(archive, GetParam().planted, outside), "");
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = Pattern(1000, 3);
    transfer->SetPlan(plan);
    ASSERT_EQ(Invoke(ids::Cmd_UploadDetectorLog), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadDetectorLog));
    EXPECT_EQ(Outcome(ids::Cmd_UploadDetectorLog), (TaskEvent{5, ids::Cmd_UploadDetectorLog, fpd::kOpenFileFailed}));
    EXPECT_EQ(fpdtest::PlantedIntact(archive, GetParam().planted, outside), "");
    EXPECT_TRUE(Contains(Log(), "refused to write " + archive)) << Log();
}

TEST_P(Q2TransferPlantedTest, AtTheStagedCorrectionFileTheDownloadIsRefused)
{
    std::vector<uint8_t> layout;
    const std::string source = GainTemplate(layout);
    const std::string staged = workDir + "update/" + kSerial + "/corrections/correction.gn";
    const std::string outside = workDir + "outside.bin";
    ASSERT_EQ(fpdtest::Plant(staged, GetParam().planted, outside), "");
    transfer->SetPlan(Plan());
    ASSERT_EQ(Download(source), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{5, ids::Cmd_DownloadCaliFile, fpd::kOpenFileFailed}));
    EXPECT_EQ(fpdtest::PlantedIntact(staged, GetParam().planted, outside), "");
    EXPECT_TRUE(Contains(Log(), "refused to write " + staged)) << Log();
    EXPECT_TRUE(transfer->Record().file.empty());
}

// The stem of the staged file's temporary names: the download writes
// through a file of its own beside it, so whatever stands at the stem is
// neither written through nor removed, and the download goes on.
TEST_P(Q2TransferPlantedTest, AtTheStagedFilesTemporaryStemNothingIsTouched)
{
    std::vector<uint8_t> layout;
    const std::string source = GainTemplate(layout);
    const std::string temporary = workDir + "update/" + kSerial + "/corrections/correction.gn.tmp";
    const std::string outside = workDir + "outside.bin";
    ASSERT_EQ(fpdtest::Plant(temporary, GetParam().planted, outside), "");
    transfer->SetPlan(Plan());
    ASSERT_EQ(Download(source), 1);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DownloadCaliFile));
    EXPECT_EQ(Outcome(ids::Cmd_DownloadCaliFile), (TaskEvent{4, ids::Cmd_DownloadCaliFile, 0}));
    EXPECT_EQ(transfer->Record().file, layout);
    EXPECT_EQ(fpdtest::PlantedIntact(temporary, GetParam().planted, outside), "");
}

INSTANTIATE_TEST_SUITE_P(Planted, Q2TransferPlantedTest, ::testing::ValuesIn(fpdtest::kPlantedKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2TransferTest, UploadAbortAnsweredAndTimedOut)
{
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = Pattern(70000, 1);
    plan.packetOrder = {0};
    plan.uploadEnd = 1;
    transfer->SetPlan(plan);
    ASSERT_EQ(Upload(5, workDir + "client.lag"), 1);
    ASSERT_TRUE(RunUntil([&] {
        const auto responses = transfer->Record().responses;
        return std::find(responses.begin(), responses.end(), std::pair<uint16_t, uint16_t>{3, 0}) != responses.end();
    }, 1000));
    EXPECT_FALSE(fs::exists(workDir + "upload/" + kSerial + "/corrections/correction.lag"));
    EXPECT_FALSE(Ended(ids::Cmd_UploadCaliFile));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile, 20000));
    EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{5, ids::Cmd_UploadCaliFile, 22}));
}

TEST_F(Q2TransferTest, UploadNamesStayInTheTree)
{
    for (const char* name : {"../x", "a/b", ""}) {
        SimQ2TransferPlan plan = Plan();
        plan.uploadType = 257;
        plan.uploadName = name;
        plan.uploadFile = Pattern(100, 2);
        transfer->Clear();
        transfer->SetPlan(plan);
        ForgetEvents();
        ASSERT_EQ(Upload(5, workDir + "client.lag"), 1);
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadCaliFile)) << name;
        EXPECT_EQ(Outcome(ids::Cmd_UploadCaliFile), (TaskEvent{5, ids::Cmd_UploadCaliFile, 11})) << name;
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    }
    EXPECT_FALSE(fs::exists(workDir + "upload/x"));
    EXPECT_FALSE(fs::exists(workDir + "upload/" + kSerial + "/a"));
}

/// A firmware pack of `blocks` blocks whose block 5 holds an image of
/// `imageBytes` bytes.
std::string FirmwarePack(const std::string& dir, size_t blocks, uint32_t imageBytes)
{
    CFpdFileBase pack;
    pack.SetFileType("firmware packages");
    pack.SetWord98(1);
    pack.GetBlocks().assign(blocks, CDataBlock(uint32_t{8}));
    if (blocks > 5) {
        CDataBlock slot(266 + imageBytes);
        for (uint32_t i = 0; i < slot.Length(); ++i) slot.Data()[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 4; ++i) slot.Data()[262 + i] = static_cast<uint8_t>(imageBytes >> (8 * i));
        pack.GetBlocks()[5] = slot;
    }
    const std::string path = dir + "fw_v2.1.pack";
    EXPECT_EQ(pack.Save(path, true), 0);
    return path;
}

// A folder of a path the transfers write replaced by a link to a folder
// elsewhere: the file is reached from the work directory down without
// following a link, so the task ends with 11, the log names the link, and
// nothing reaches the folder the link points to.
enum class LinkedTask { UploadCaliFile, UploadLog, DownloadCaliFile, UpdateFirmware };

struct LinkedFolderCase {
    fpdtest::LinkedFolder linked;
    LinkedTask task;
};

void PrintTo(const LinkedFolderCase& c, std::ostream* os) { *os << c.linked.name; }

class Q2TransferLinkedFolderTest : public Q2TransferTest, public ::testing::WithParamInterface<LinkedFolderCase> {};

TEST_P(Q2TransferLinkedFolderTest, IsRefusedNamedAndNothingIsWrittenThrough)
{
    const LinkedFolderCase& c = GetParam();
    const std::string link = fpdtest::LinkedFolderPath(workDir, c.linked.folder, kSerial);
    const std::string outside = workDir + "outside";
    ASSERT_EQ(fpdtest::PlantFolderLink(link, outside), "");
    SimQ2TransferPlan plan = Plan();
    plan.uploadFile = Pattern(1000, 6);
    transfer->SetPlan(plan);
    int32_t cmd = 0;
    switch (c.task) {
    case LinkedTask::UploadCaliFile:
        cmd = ids::Cmd_UploadCaliFile;
        ASSERT_EQ(Upload(5, workDir + "client.lag"), 1);
        break;
    case LinkedTask::UploadLog:
        cmd = ids::Cmd_UploadDetectorLog;
        ASSERT_EQ(Invoke(cmd), fpd::kPending);
        break;
    case LinkedTask::DownloadCaliFile: {
        cmd = ids::Cmd_DownloadCaliFile;
        std::vector<uint8_t> layout;
        ASSERT_EQ(Download(GainTemplate(layout)), 1);
        break;
    }
    case LinkedTask::UpdateFirmware: {
        cmd = ids::Cmd_UpdateFirmware;
        std::vector<FpdParam> params = {Int(1), Str(FirmwarePack(workDir, 16, 100))};
        ASSERT_EQ(detector->Invoke(cmd, params.data(), 2), fpd::kPending);
        break;
    }
    }
    ASSERT_TRUE(RunUntilEnded(cmd)) << Log();
    EXPECT_EQ(Outcome(cmd), (TaskEvent{5, cmd, fpd::kOpenFileFailed})) << Log();
    EXPECT_TRUE(Contains(Log(), link + " is a symbolic link")) << Log();
    EXPECT_EQ(fpdtest::NothingWrittenIn(outside), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(transfer->Record().file.empty()) << "the panel fetched a file";
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(
    LinkedFolders, Q2TransferLinkedFolderTest,
    ::testing::Values(LinkedFolderCase{{"Upload_CaliFile", "upload"}, LinkedTask::UploadCaliFile},
                      LinkedFolderCase{{"UploadSerial_CaliFile", "upload/SN"}, LinkedTask::UploadCaliFile},
                      LinkedFolderCase{{"UploadCorrections_CaliFile", "upload/SN/corrections"}, LinkedTask::UploadCaliFile},
                      LinkedFolderCase{{"Upload_Log", "upload"}, LinkedTask::UploadLog},
                      LinkedFolderCase{{"UploadSerial_Log", "upload/SN"}, LinkedTask::UploadLog},
                      LinkedFolderCase{{"UploadLogs_Log", "upload/SN/logs"}, LinkedTask::UploadLog},
                      LinkedFolderCase{{"Update_Firmware", "update"}, LinkedTask::UpdateFirmware},
                      LinkedFolderCase{{"Update_CaliFile", "update"}, LinkedTask::DownloadCaliFile},
                      LinkedFolderCase{{"UpdateSerial_CaliFile", "update/SN"}, LinkedTask::DownloadCaliFile},
                      LinkedFolderCase{{"UpdateCorrections_CaliFile", "update/SN/corrections"},
                                       LinkedTask::DownloadCaliFile}),
    [](const auto& info) { return std::string(info.param.linked.name); });

struct FirmwareCase {
    const char* what;
    int32_t status;
    int32_t event;
    int32_t code;
    int32_t finalState;
};
class Q2FirmwareUpdate : public Q2TransferTest, public testing::WithParamInterface<FirmwareCase> {};

TEST_P(Q2FirmwareUpdate, Outcome)
{
    const FirmwareCase& c = GetParam();
    ASSERT_EQ(Attr(ids::Cfg_FWUpdTimeOut), 3);
    SimQ2TransferPlan plan = Plan();
    plan.firmwareProgress = {{50, 100}};
    plan.firmwareStatus = c.status;
    transfer->SetPlan(plan);
    const std::string pack = FirmwarePack(workDir, 16, 40000);
    std::vector<FpdParam> params = {Int(1), Str(pack)};
    ASSERT_EQ(detector->Invoke(ids::Cmd_UpdateFirmware, params.data(), 2), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UpdateFirmware, 8000)) << c.what;
    EXPECT_EQ(Outcome(ids::Cmd_UpdateFirmware), (TaskEvent{c.event, ids::Cmd_UpdateFirmware, c.code})) << c.what;
    EXPECT_EQ(Attr(ids::Attr_FWUpdateProgress), 50);
    const SimQ2TransferRecord record = transfer->Record();
    EXPECT_EQ(record.name, "fw_v2.1.img");
    EXPECT_EQ(record.fileType, 161);
    ASSERT_EQ(record.file.size(), 40000u);
    EXPECT_EQ(record.file[0], static_cast<uint8_t>(266));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == c.finalState; }, 2000)) << Attr(ids::Attr_FsmState);
    // An applied image stays staged; a failed update takes it with it.
    EXPECT_EQ(fs::exists(fs::symlink_status(workDir + "update/fw_v2.1.img")), c.event == 4) << c.what;
}
INSTANTIATE_TEST_SUITE_P(Statuses, Q2FirmwareUpdate,
                         testing::Values(FirmwareCase{"applied", 1, 4, 0, 50},
                                         FirmwareCase{"failed", 2, 5, 1003, 2},
                                         FirmwareCase{"silent", -1, 5, 22, 2}));

TEST_F(Q2TransferTest, BadPacksSendNothing)
{
    for (size_t blocks : {size_t{15}, size_t{17}}) {
        ForgetEvents();
        const std::string pack = FirmwarePack(workDir, blocks, 10);
        std::vector<FpdParam> params = {Int(1), Str(pack)};
        ASSERT_EQ(detector->Invoke(ids::Cmd_UpdateFirmware, params.data(), 2), fpd::kPending);
        ASSERT_TRUE(RunUntilEnded(ids::Cmd_UpdateFirmware));
        EXPECT_EQ(Outcome(ids::Cmd_UpdateFirmware), (TaskEvent{5, ids::Cmd_UpdateFirmware, 16})) << blocks;
    }
    // An image that cannot be written is not announced either.
    // (a directory in its place, not empty, so that it is not removed)
    fs::create_directories(workDir + "update/fw_v2.1.img/keep");
    ForgetEvents();
    const std::string pack = FirmwarePack(workDir, 16, 10);
    std::vector<FpdParam> params = {Int(1), Str(pack)};
    ASSERT_EQ(detector->Invoke(ids::Cmd_UpdateFirmware, params.data(), 2), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UpdateFirmware));
    EXPECT_EQ(Outcome(ids::Cmd_UpdateFirmware), (TaskEvent{5, ids::Cmd_UpdateFirmware, 11}));
    for (int32_t command : Commands()) EXPECT_NE(command, 0xE0);
}

} // namespace

} // namespace q2
