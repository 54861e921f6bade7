// bin/Tarnhost serving StubDetector of a 3072 x 3072 product to the test
// client: the block as the client first finds it, each kind of request, an
// image event, a slow client, and requests that break the block's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "sim/hostclient/HostClient.h"
#include "sim/hostclient/HostWorkDir.h"

namespace {

constexpr int32_t kProduct3072 = 29;
constexpr uint32_t kEndTimeoutMs = 30000;

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

FpdAttrValue IntValue(int32_t value)
{
    FpdAttrValue record{};
    record.type = FpdValueType_Int;
    record.intValue = value;
    return record;
}

class TarnhostServingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.Write("config.ini", StubConfigText(kProduct3072));
        ASSERT_TRUE(m_client.Start(11)) << m_dir.ServiceLog();
    }

    /// The host still serves: an attribute read is answered.
    void ExpectServing()
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_client.GetAttr(ids::Cfg_ProductNo, value), fpd::kOk);
        EXPECT_EQ(value.intValue, kProduct3072);
        EXPECT_TRUE(m_client.Process().IsRunning());
    }

    HostWorkDir m_dir;
    HostClient m_client{m_dir.Path()};
};

TEST_F(TarnhostServingTest, TheBlockIsTheUsersAloneAndZeroApartFromTheHeartbeats)
{
    EXPECT_EQ(MailboxView::Mode(m_client.Name()), 0600);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&m_client.Block());
    const size_t firstAfterHeartbeats = offsetof(DetServiceMailbox, destroyRequest);
    size_t nonZero = 0;
    for (size_t i = firstAfterHeartbeats; i < sizeof(DetServiceMailbox); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_NE(MailboxLoad(m_client.Block().clientHeartbeat), 0);
    EXPECT_TRUE(m_dir.ServiceLog().find("Create detector object succeed, detector ID = 11") != std::string::npos);
}

TEST_F(TarnhostServingTest, TheServiceHeartbeatCountsUp)
{
    const int32_t first = MailboxLoad(m_client.Block().serviceHeartbeat);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MailboxLoad(m_client.Block().serviceHeartbeat) < first + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(MailboxLoad(m_client.Block().serviceHeartbeat), first + 2);
}

TEST_F(TarnhostServingTest, AttributesAreReadWrittenAndDescribed)
{
    FpdAttrValue value{};
    ASSERT_EQ(m_client.GetAttr(ids::Cfg_ProductNo, value), fpd::kOk);
    EXPECT_EQ(value.type, FpdValueType_Int);
    EXPECT_EQ(value.intValue, kProduct3072);

    EXPECT_EQ(m_client.SetAttr(ids::Cfg_HostPort, IntValue(4500)), fpd::kOk);
    ASSERT_EQ(m_client.GetAttr(ids::Cfg_HostPort, value), fpd::kOk);
    EXPECT_EQ(value.intValue, 4500);
    EXPECT_EQ(m_client.SetAttr(9999, IntValue(1)), fpd::kNotFound);
    EXPECT_EQ(m_client.GetAttr(9999, value), fpd::kNotFound);

    FpdAttrInfo info{};
    ASSERT_EQ(m_client.GetAttrInfo(ids::Cfg_LogLevel, info), fpd::kOk);
    EXPECT_EQ(Text(info.key, sizeof(info.key)), "Cfg_LogLevel");
    EXPECT_EQ(Text(info.enumName, sizeof(info.enumName)), "Enm_LogLevel");
}

TEST_F(TarnhostServingTest, TheListsCarryTheWholeCatalogue)
{
    int32_t count = 0;
    ASSERT_EQ(m_client.GetAttrCount(count), fpd::kOk);
    EXPECT_EQ(count, 693);
    std::vector<int32_t> ids;
    ASSERT_EQ(m_client.GetAttrIDList(count, ids), fpd::kOk);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(m_client.GetAttrIDList(count - 1, ids), fpd::kInvalidParamValue);

    ASSERT_EQ(m_client.GetCmdCount(count), fpd::kOk);
    EXPECT_EQ(count, 112);
    std::vector<FpdCmdInfo> cmds;
    ASSERT_EQ(m_client.GetCmdList(count, cmds), fpd::kOk);
    EXPECT_EQ(cmds.front().id, ids::Cmd_SetLogLevel);
    EXPECT_EQ(Text(cmds.front().key, sizeof(cmds.front().key)), "Cmd_SetLogLevel");

    ASSERT_EQ(m_client.GetCmdParamCount(ids::Cmd_SetLogLevel, count), fpd::kOk);
    EXPECT_EQ(count, 1);
    std::vector<FpdCmdParamInfo> params;
    ASSERT_EQ(m_client.GetCmdParamInfo(ids::Cmd_SetLogLevel, count, params), fpd::kOk);
    EXPECT_EQ(Text(params[0].name, sizeof(params[0].name)), "eLogLevel");
}

TEST_F(TarnhostServingTest, CommandsRunWithValueAndDataParameters)
{
    EXPECT_EQ(m_client.Invoke(ids::Cmd_SetLogLevel, {InvokeParam::Value(IntValue(2))}), fpd::kOk);
    EXPECT_EQ(m_client.Abort(), fpd::kOk);

    // Three 12-byte records into "VtMap" and back, through the parameter area.
    std::vector<uint8_t> map(36);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(0x30 + i);
    ASSERT_EQ(m_client.Invoke(ids::Cmd_WriteVtMap, {InvokeParam::Block(map)}), fpd::kOk);
    ASSERT_EQ(m_client.Invoke(ids::Cmd_ReadVtMap, {InvokeParam::Block(std::vector<uint8_t>(36, 0xEE))}), fpd::kOk);
    EXPECT_EQ(m_client.InvokeBlock(0), map);
    EXPECT_TRUE(m_dir.Exists("VtMap"));
}

TEST_F(TarnhostServingTest, StartAcqDeliversTheImageEventThroughTheBlock)
{
    ASSERT_EQ(m_client.Invoke(ids::Cmd_StartAcq, {}), fpd::kOk);
    ReceivedEvent event;
    ASSERT_TRUE(m_client.WaitEvent(1001, kEndTimeoutMs, event));
    EXPECT_EQ(event.detectorId, 11);
    EXPECT_EQ(event.text, "\"Image received\""); // the event catalogue's text, as the framework fires it
    EXPECT_EQ(event.dataLength, 32);
    ASSERT_TRUE(event.hasImage);
    EXPECT_EQ(event.descriptor.width, 3072);
    EXPECT_EQ(event.descriptor.height, 3072);
    EXPECT_EQ(event.descriptor.bytesPerPixel, 2);
    // StubDetector's diagonal gradient, 0 at the top left to 65535 at the
    // bottom right.
    ASSERT_EQ(event.pixels.size(), size_t{3072} * 3072);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 3072; y += 7)
        for (uint32_t x = 0; x < 3072; x += 5)
            wrong += event.pixels[size_t{y} * 3072 + x] != static_cast<uint16_t>((uint64_t{x} + y) * 65535 / 6142);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(event.pixels.back(), 65535);
    std::string make, model;
    for (const FpdAttrEntry& property : event.properties) {
        if (property.id == 271) make = Text(property.value.text, sizeof(property.value.text));
        if (property.id == 272) model = Text(property.value.text, sizeof(property.value.text));
    }
    EXPECT_EQ(make, "Vantor");
    EXPECT_EQ(model, "FPD29_3072x3072");
}

TEST_F(TarnhostServingTest, ASlowClientKeepsItsAttributeReadsAndCanStillEndTheHost)
{
    m_client.SetSlow(true);
    ASSERT_EQ(m_client.Invoke(ids::Cmd_StartAcq, {}), fpd::kOk);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MailboxLoad(m_client.Block().event.pending) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(MailboxLoad(m_client.Block().event.pending), 1);
    EXPECT_EQ(m_client.Block().event.eventId, 1001);

    // The image waits for the client; the fast lane does not.
    FpdAttrValue value{};
    EXPECT_EQ(m_client.GetAttr(ids::Attr_State, value), fpd::kOk);
    EXPECT_EQ(MailboxLoad(m_client.Block().event.pending), 1);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.Destroy(), 0);
    // A second at most on an idle machine; the bound here allows for a
    // loaded one under the sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_EQ(MailboxLoad(m_client.Block().destroyRequest), 1);
    EXPECT_EQ(MailboxLoad(m_client.Block().event.pending), 0);
    EXPECT_FALSE(MailboxView::Exists(m_client.Name()));
    EXPECT_TRUE(m_client.Events().empty());
}

TEST_F(TarnhostServingTest, DestroyRequestEndsTheHostWithExitCodeZero)
{
    EXPECT_EQ(m_client.Destroy(), 0);
    EXPECT_EQ(MailboxLoad(m_client.Block().destroyRequest), 1);
    EXPECT_FALSE(MailboxView::Exists(m_client.Name()));
    const std::string log = m_dir.ServiceLog();
    EXPECT_NE(log.find("Heart beating."), std::string::npos);
    EXPECT_NE(log.find("Destroy called, schedule to close service process"), std::string::npos);
    EXPECT_NE(log.find("Terminate end"), std::string::npos);
}

// Requests that break the block's rules: refused or read within their
// fields, and the host serves on (a crash or a sanitizer report would end it).
TEST_F(TarnhostServingTest, HostileRequestsAreRefusedOrReadWithinTheirFields)
{
    DetServiceMailbox& box = m_client.Block();
    const auto invokeRaw = [&](int32_t cmdId, int32_t count, const std::vector<FpdParam>& records) {
        for (size_t i = 0; i < records.size(); ++i)
            std::memcpy(box.invoke.params + i * sizeof(FpdParam), &records[i], sizeof(FpdParam));
        box.invoke.cmdId = cmdId;
        box.invoke.paramCount = count;
        EXPECT_TRUE(m_client.Request(box.invoke.flag));
        return box.invoke.result;
    };
    const auto dataParam = [](int32_t length) {
        FpdParam param{};
        param.kind = FpdParamKind_Block;
        param.blockLength = length;
        param.block = reinterpret_cast<void*>(uintptr_t{0x10});
        return param;
    };

    EXPECT_EQ(invokeRaw(ids::Cmd_WriteVtMap, 1000000, {}), fpd::kInvalidParamValue);
    EXPECT_EQ(invokeRaw(ids::Cmd_WriteVtMap, 1, {dataParam(-1)}), fpd::kInvalidParamValue);
    EXPECT_EQ(invokeRaw(ids::Cmd_WriteVtMap, 1, {dataParam(int32_t(kMailboxAreaSize))}), fpd::kInvalidParamValue);
    EXPECT_EQ(invokeRaw(ids::Cmd_WriteVtMap, 2, {dataParam(INT32_MAX), dataParam(INT32_MAX)}), fpd::kInvalidParamValue);
    // Length 0 reaches the detector without an address, which refuses it.
    EXPECT_EQ(invokeRaw(ids::Cmd_WriteVtMap, 1, {dataParam(0)}), fpd::kInvalidParamValue);
    // Counts the catalogue does not expect are the detector's to refuse.
    EXPECT_EQ(invokeRaw(ids::Cmd_WriteVtMap, 0, {}), fpd::kInvalidParamCount);
    EXPECT_EQ(invokeRaw(ids::Cmd_WriteVtMap, -1, {}), fpd::kInvalidParamCount);

    std::vector<int32_t> ids;
    EXPECT_EQ(m_client.GetAttrIDList(5000, ids), fpd::kInvalidParamValue);
    std::vector<FpdCmdInfo> cmds;
    EXPECT_EQ(m_client.GetCmdList(5000, cmds), fpd::kInvalidParamValue);
    std::vector<FpdCmdParamInfo> params;
    EXPECT_EQ(m_client.GetCmdParamInfo(ids::Cmd_SetLogLevel, 5000, params), fpd::kInvalidParamValue);
    EXPECT_EQ(m_client.GetCmdParamInfo(ids::Cmd_SetLogLevel, -1, params), fpd::kInvalidParamValue);

    // Texts that fill their fields without a terminator.
    FpdAttrValue fullText{};
    fullText.type = FpdValueType_Text;
    std::memset(fullText.text, 'S', sizeof(fullText.text));
    // The text is read within its 512 bytes: all of them are the value, and
    // nothing after the field joins it (an attribute whose maximum length
    // takes them all).
    EXPECT_EQ(m_client.SetAttr(ids::Attr_FROM_CbxBuildTime_W, fullText), fpd::kOk);
    FpdAttrValue read{};
    EXPECT_EQ(m_client.GetAttr(ids::Attr_FROM_CbxBuildTime_W, read), fpd::kOk);
    EXPECT_EQ(read.type, FpdValueType_Text);
    EXPECT_EQ(std::string(read.text, sizeof(read.text)), std::string(sizeof(read.text), 'S'));

    FpdParam subset{};
    subset.kind = FpdParamKind_Value;
    subset.value = fullText;
    // 512 bytes of subset name, read within the field: too long a name.
    EXPECT_EQ(invokeRaw(ids::Cmd_SetCaliSubset, 1, {subset}), fpd::kInvalidParamValue);

    FpdDeviceInfo device;
    std::memset(&device, 'D', sizeof(device));
    EXPECT_TRUE(m_client.OnDeviceFound(device));

    // A flag other than 1 is neither served nor cleared.
    box.abort.result = -5;
    MailboxStore(box.abort.flag, 2);
    int32_t count = 0;
    EXPECT_EQ(m_client.GetAttrCount(count), fpd::kOk); // a later main-lane pass
    EXPECT_EQ(MailboxLoad(box.abort.flag), 2);
    EXPECT_EQ(box.abort.result, -5);
    MailboxStore(box.abort.flag, 0);

    ExpectServing();
    EXPECT_EQ(m_client.Destroy(), 0);
}

} // namespace
