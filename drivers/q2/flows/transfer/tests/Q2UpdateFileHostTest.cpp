// The update file over a host of the test's (what a second driver gives it):
// the server it names from the host's attributes, and the download and
// upload commands it sends through the host with their progress step.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/proto/Q2FileRequests.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/flows/transfer/Q2UpdateFile.h"
#include "fpd/FpdResult.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

// Runs CQ2UpdateFile against RecordingHost, which answers attribute reads from maps and keeps each
// sent frame and each reset or progress call. Expected frames are not spelled out as bytes: a test
// builds the same request itself, from the server that the file object names, and compares the two
// through FrameOf. The order in the host's done list matters, since it shows which steps ran
// before a command was sent or refused.
std::vector<uint8_t> FrameOf(CQ2Request& request)
{
    const uint16_t length = request.PacketLength();
    return std::vector<uint8_t>(request.Packet(), request.Packet() + length);
}

class RecordingHost final : public IQ2UpdateFileHost {
public:
    // Indexing the map adds a default entry, so an attribute no test has set reads as an empty
    // string, or as 0 in the integer version below.
    std::string UpdateAttrText(int32_t attrId) override { return texts[attrId]; }
    int32_t UpdateAttrInt(int32_t attrId) override { return ints[attrId]; }
    void UpdateResetAnswers() override { done.push_back("reset answers"); }
    void UpdateResetProgress() override { done.push_back("reset progress"); }
    void UpdateAddProgress(int32_t n) override { done.push_back("progress " + std::to_string(n)); }
    bool UpdateSend(CQ2Request& request) override
    {
        // The bytes are copied because the request belongs to the caller, and they are recorded
        // even when the send is then reported as failed.
        sent.push_back(FrameOf(request));
        return sendResult;
    }
    CLog* UpdateLog() override { return nullptr; }
    Q2TransferTrees UpdateTrees() override { return trees; }
    IFpdCalibration* UpdateCalibration() override { return nullptr; }

    std::map<int32_t, std::string> texts{{ids::Attr_UROM_SerialNo, "SN42"}, {ids::Cfg_HostIP, "10.1.2.3"}};
    std::map<int32_t, int32_t> ints{{ids::Cfg_FTP_Download_HostPort, 2121}};
    Q2TransferTrees trees;
    std::vector<std::string> done;
    std::vector<std::vector<uint8_t>> sent;
    bool sendResult = true;
};

class UpdateFileHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trees are filled in by hand and name folders that do not exist yet, so a test can
        // see which of them the code creates.
        host.trees.root = folder.Path() + "/";
        host.trees.update = folder.Path() + "/update";
        host.trees.upload = folder.Path() + "/upload";
        host.trees.serial = "SN42";
        host.trees.ok = true;
    }

    TempFolder folder;
    RecordingHost host;
    // Declared after the host it is built on, so it is constructed later and destroyed earlier.
    CQ2UpdateFile file{host};
};

TEST_F(UpdateFileHostTest, TheServerIsNamedFromTheHostsAttributes)
{
    const FtpServerParam server = file.Server("-DN", "fw.img");
    // The user is the serial with the suffix of the direction, the password the serial alone;
    // address and port come from the host's settings.
    EXPECT_EQ(server.user, "SN42-DN");
    EXPECT_EQ(server.password, "SN42");
    EXPECT_EQ(server.hostIp, "10.1.2.3");
    EXPECT_EQ(server.port, 2121);
    EXPECT_EQ(server.localPath, "fw.img");
}

TEST_F(UpdateFileHostTest, TheDownloadGoesOutThroughTheHostWithAProgressStep)
{
    file.SetFileType(ids::Enm_File_Firmware);
    EXPECT_EQ(file.SendDownload(), fpd::kOk);
    EXPECT_EQ(file.GetCommand(), 225);
    CQ2DownloadFile expected(static_cast<uint32_t>(ids::Enm_File_Firmware), file.Server("-DN", ""));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0], FrameOf(expected));
    // A download adds one progress step and does not call either reset.
    EXPECT_EQ(host.done, std::vector<std::string>{"progress 0"});
}

TEST_F(UpdateFileHostTest, AnUploadMakesTheUploadTreeAndReportsAFailedSend)
{
    file.SetFileType(ids::Enm_File_ArmLog);
    // The send fails, yet the folder must exist and the frame must be recorded: the upload tree is
    // made whether or not the command gets through.
    host.sendResult = false;
    EXPECT_FALSE(file.RequestUpload(3, ""));
    EXPECT_TRUE(std::filesystem::is_directory(host.trees.upload));
    ReadFileParam param;
    // The type, the sub number 3 and the "-UP" server must match what RequestUpload(3, "") puts in
    // its frame.
    param.fileType = static_cast<uint8_t>(ids::Enm_File_ArmLog);
    param.sub = 3;
    param.viaServer = 1;
    param.server = file.Server("-UP", "");
    CQ2Request_ReadFileFromFPD expected(param);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0], FrameOf(expected));
}

TEST_F(UpdateFileHostTest, AMissingCorrectionFileSendsNothing)
{
    file.SetFileType(ids::Enm_File_Gain);
    CorrectionFileInfo info;
    EXPECT_EQ(file.StartCorrectionFileUpdate(folder.Path() + "/missing.gn", info, true), fpd::kFileNotExist);
    EXPECT_TRUE(host.sent.empty());
    // Both resets run before the file is looked for, so a missing file still clears the earlier
    // answers and progress, but adds no progress step.
    EXPECT_EQ(host.done, (std::vector<std::string>{"reset answers", "reset progress"}));
}

} // namespace

} // namespace q2
