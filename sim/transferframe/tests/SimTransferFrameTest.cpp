// The stand-in's reading of a registration frame: a sound frame gives its
// texts, and each broken rule is named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/transferframe/SimTransferFrame.h"

namespace simtransfer {

namespace {

using Bytes = std::vector<uint8_t>;

// The starting point of the tests: a frame that breaks no rule, so a case that changes it shows
// the effect of that change alone.
Bytes SoundFrame()
{
    // The zero fill also supplies the NUL after each text, the padding of the fields and the
    // reserved bytes, so only the other bytes are set below.
    Bytes f(1024, 0);
    f[1] = 0x04;
    f[2] = 5;
    const std::string account = "S-DN", password = "pw", folder = "/w/update";
    std::copy(account.begin(), account.end(), f.begin() + 3);
    std::copy(password.begin(), password.end(), f.begin() + 67);
    std::copy(folder.begin(), folder.end(), f.begin() + 131);
    f[1022] = 0xAA;
    f[1023] = 0x55;
    return f;
}

// One way to spoil a sound frame, with a fragment of the problem it must cause. The change must
// break exactly one rule.
struct BrokenCase {
    const char* name;
    std::function<void(Bytes&)> breakIt;
    const char* problem;
};

class SimTransferFrameTest : public ::testing::TestWithParam<BrokenCase> {};

TEST(SimTransferFrameSoundTest, ASoundFrameGivesItsTexts)
{
    const Bytes f = SoundFrame();
    const SimFtpFrame frame = ParseSimFtpFrame(f.data(), f.size());
    EXPECT_TRUE(frame.problems.empty());
    EXPECT_EQ(frame.account, "S-DN");
    EXPECT_EQ(frame.password, "pw");
    EXPECT_EQ(frame.folder, "/w/update");
}

TEST_P(SimTransferFrameTest, EachBrokenRuleIsNamed)
{
    Bytes f = SoundFrame();
    GetParam().breakIt(f);
    const SimFtpFrame frame = ParseSimFtpFrame(f.data(), f.size());
    // A case that trips a second rule fails here, and the assertion also guards the index below.
    ASSERT_EQ(frame.problems.size(), 1u);
    EXPECT_NE(frame.problems[0].find(GetParam().problem), std::string::npos) << frame.problems[0];
}

// The edits stay within one field: the account fill covers bytes 3 to 66 and leaves the password
// at 67 alone, and byte 130 is the password's last, so "pw" still ends at its NUL. "Short" gives
// one problem because the length check returns before the end mark is looked at. The names become
// test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rules, SimTransferFrameTest,
    ::testing::Values(BrokenCase{"Short", [](Bytes& f) { f.resize(1023); }, "not 1024"},
                      BrokenCase{"LengthField", [](Bytes& f) { f[0] = 1; }, "length field"},
                      BrokenCase{"Command", [](Bytes& f) { f[2] = 4; }, "command"},
                      BrokenCase{"AccountUnterminated",
                                 [](Bytes& f) { std::fill(f.begin() + 3, f.begin() + 67, 'A'); },
                                 "account has no terminating zero"},
                      BrokenCase{"PasswordPadding", [](Bytes& f) { f[130] = 'x'; }, "password is not zero-padded"},
                      BrokenCase{"Reserved", [](Bytes& f) { f[900] = 1; }, "reserved"},
                      BrokenCase{"EndMark", [](Bytes& f) { f[1023] = 0x56; }, "end mark"},
                      BrokenCase{"RelativeFolder", [](Bytes& f) { f[131] = 'w'; }, "full path"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace simtransfer
