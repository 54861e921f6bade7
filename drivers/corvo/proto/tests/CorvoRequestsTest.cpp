// The Corvo requests and the shared requests in their Corvo form, as whole
// frames written by hand: command, payload, length field, trailer and the
// second flag byte.
#include "drivers/corvo/proto/CorvoRequests.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/q2/proto/Q2FileRequests.h"
#include "drivers/q2/proto/tests/FrameBytes.h"

namespace corvo {

namespace requesttest {

using q2::Bytes;
using q2::Hex;

// The case holds a factory because gtest copies its parameters and a unique_ptr cannot be copied;
// each run of the test builds its own request.
struct GoldenCase {
    const char* name;
    std::function<std::unique_ptr<q2::CQ2Request>()> make;
    uint8_t sequence;
    std::string frame; ///< hex
    // Checked through Flag2() because the frame bytes do not show it: ControlRelease (0) and
    // DownloadType162 (1) differ in their written frames by the sequence byte alone.
    uint8_t flag2;
};

q2::FtpServerParam Server()
{
    q2::FtpServerParam server;
    server.localPath = "upd/fw.bin";
    server.user = "user";
    server.password = "pw";
    server.hostIp = "192.168.1.20";
    server.port = 21000;
    return server;
}

// Captures the arguments by value, so the factory can run long after GoldenCases() has returned.
template <class Request, class... Args>
std::function<std::unique_ptr<q2::CQ2Request>()> Make(Args... args)
{
    return [=] { return std::make_unique<Request>(args...); };
}

std::unique_ptr<q2::CQ2Request> CorvoDownload(uint32_t fileType)
{
    return std::make_unique<q2::CQ2DownloadFile>(fileType, Server(), q2::Q2DownloadTypes::kWithoutType162);
}

// The length field counts from the sequence byte up to the closing 00 AA: Replenish has 05 00 07
// 00 03 00 07, seven bytes, so 00 07. Numbers go high byte first, 1000 as 03 E8. A request without
// payload still carries two zero bytes there, which gives length 5.
std::vector<GoldenCase> GoldenCases()
{
    return {
        {"ControlRelease", Make<q2::CQ2RequestT<q2::Q2CMD_CONTROL_RELEASE>>(), 0x2A,
         "55 AB 00 00 55 00 05 2A 00 00 00 00 00 AA", 0},
        {"Replenish", Make<CQ2Request_Replenish>(uint16_t{3}, uint16_t{7}), 5,
         "55 AB 00 00 55 00 07 05 00 07 00 03 00 07 00 AA", 1},
        {"ReplenishFrame", Make<CQ2Request_ReplenishFrame>(uint16_t{0x1234}), 9,
         "55 AB 00 00 55 00 0B 09 00 24 00 00 12 34 00 00 00 00 00 AA", 1},
        {"OrphanImageCheck", Make<CQ2Request_OrphanImageCheck>(), 2,
         "55 AB 00 00 55 00 13 02 00 69 00000000 00000000 00000000 00000000 00 AA", 0},
        {"HardwarePost", Make<CQ2Request_HardwarePost>(uint16_t{1000}), 0xFF,
         "55 AB 00 00 55 00 05 FF 00 20 03 E8 00 AA", 1},
        // Not a download for a Corvo panel: no command code, no payload.
        {"DownloadType162", [] { return CorvoDownload(162); }, 3, "55 AB 00 00 55 00 05 03 00 00 00 00 00 AA", 1},
        {"DownloadType3", [] { return CorvoDownload(3); }, 3, "55 AB 00 00 55 00 05 03 00 00 00 00 00 AA", 1},
    };
}

class CorvoGoldenFrameTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(CorvoGoldenFrameTest, FrameIsAsWrittenByHand)
{
    const GoldenCase& c = GetParam();
    std::unique_ptr<q2::CQ2Request> request = c.make();
    // The sequence number is part of the frame, so it must be set before the frame is built.
    request->SetSeqNo(c.sequence);
    const Bytes frame = q2::FrameOf(*request);
    // The written text groups its bytes unevenly, so it is parsed and formatted again; both sides
    // then differ only where bytes differ.
    EXPECT_EQ(q2::ToHex(frame), q2::ToHex(Hex(c.frame)));
    EXPECT_EQ(request->Flag2(), c.flag2);
    EXPECT_EQ(request->Flag1(), 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, CorvoGoldenFrameTest, ::testing::ValuesIn(GoldenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct DownloadCase {
    uint32_t fileType;
    uint8_t command;
};

class CorvoDownloadTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(CorvoDownloadTest, DownloadTypesCarryTheServerPart)
{
    std::unique_ptr<q2::CQ2Request> request = CorvoDownload(GetParam().fileType);
    const Bytes payload = q2::PayloadOf(*request);
    EXPECT_EQ(request->Cmd(), GetParam().command);
    // 3 leading bytes, 256 for the path, 32 each for user and password, 4 for the address and 2
    // for the port make 329.
    ASSERT_EQ(payload.size(), 329u);
    const Bytes expected = q2::Join({Hex("FF FF FF"), q2::Field("upd/fw.bin", 256), q2::Field("user", 32),
                                     q2::Field("pw", 32), Hex("C0 A8 01 14 52 08")});
    EXPECT_EQ(q2::ToHex(payload), q2::ToHex(expected));
    EXPECT_EQ(request->Flag2(), 1);
}

// Type 161 has a command of its own and the other four share 0xE3. Types 3 and 162 are absent
// because they give no download; the golden frames cover them.
INSTANTIATE_TEST_SUITE_P(Types, CorvoDownloadTest,
                         ::testing::Values(DownloadCase{161, 0xE1}, DownloadCase{1, 0xE3}, DownloadCase{2, 0xE3},
                                           DownloadCase{4, 0xE3}, DownloadCase{5, 0xE3}));

} // namespace requesttest

} // namespace corvo
