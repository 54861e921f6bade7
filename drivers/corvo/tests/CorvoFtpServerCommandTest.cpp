// The registration frame for the file-transfer service: its layout, the
// texts at the edge of their fields, and the per-transfer password.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "drivers/corvo/transfer/FtpServerCommand.h"
#include "drivers/corvo/transfer/RegisterFtpAccount.h"

namespace corvo {

namespace {

// Checks the fixed 1024-byte frame by byte position, first with short texts and then with texts at
// the limits of their fields. The account starts at 3 and the password at 67, each with 64 bytes;
// the folder has 512 bytes from 131, and zeros fill the rest up to the end mark at 1022. The last
// test covers the generated password separately from the frame.
TEST(CorvoFtpServerCommandTest, FrameCarriesLengthCommandTextsAndEndMark)
{
    FtpServerFrame frame;
    // Filled with a non-zero byte so that places the builder leaves unwritten show up in the zero
    // checks.
    frame.fill(0xEE);
    ASSERT_TRUE(BuildFtpServerCommand("S-DN", "pw", "/w/update", frame));
    // The length has its low byte first: 0x00 + 0x04 * 256 = 1024.
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[1], 0x04);
    EXPECT_EQ(frame[2], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[3])), "S-DN");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[67])), "pw");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[131])), "/w/update");
    // Starts at 140, just behind the nine characters of "/w/update".
    for (size_t i = 131 + 9; i < 1022; ++i) ASSERT_EQ(frame[i], 0) << i;
    EXPECT_EQ(frame[1022], 0xAA);
    EXPECT_EQ(frame[1023], 0x55);
}

struct FitCase {
    const char* name;
    size_t account;
    size_t password;
    size_t folder;
    bool fits;
};

class CorvoFtpTextFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(CorvoFtpTextFitTest, TextsFitWithTheirTerminatingZeroOrAreRefused)
{
    const FitCase& c = GetParam();
    const std::string account(c.account, 'a');
    const std::string password(c.password, 'p');
    const std::string folder(c.folder, 'f');
    FtpServerFrame frame{};
    ASSERT_EQ(BuildFtpServerCommand(account, password, folder, frame), c.fits);
    if (!c.fits) {
        EXPECT_EQ(frame[0], 0) << "a refused frame is left alone";
        // No pause is passed, so the refusal must come before any attempt that would wait.
        EXPECT_EQ(RegisterFtpAccount(account, password, folder, {}), kFtpTextTooLong);
        return;
    }
    // The last text byte, then its zero, at the end of each full field.
    if (c.account == 63) {
        // The field starts at 3, so the 63rd character is at 3 + 62 = 65 and its zero at 66,
        // directly before the password.
        EXPECT_EQ(frame[65], 'a');
        EXPECT_EQ(frame[66], 0);
        EXPECT_EQ(frame[67], c.password > 0 ? 'p' : 0);
    }
    if (c.password == 63) {
        EXPECT_EQ(frame[129], 'p');
        EXPECT_EQ(frame[130], 0);
    }
    if (c.folder == 511) {
        EXPECT_EQ(frame[641], 'f');
        EXPECT_EQ(frame[642], 0);
    }
}

// Each pair has the longest text that fits and one character more, with the other two texts well
// within their fields, so a failure points to one field.
INSTANTIATE_TEST_SUITE_P(Edges, CorvoFtpTextFitTest,
                         ::testing::Values(FitCase{"Account63", 63, 16, 10, true}, FitCase{"Account64", 64, 16, 10, false},
                                           FitCase{"Password63", 5, 63, 10, true}, FitCase{"Password64", 5, 64, 10, false},
                                           FitCase{"Folder511", 5, 16, 511, true}, FitCase{"Folder512", 5, 16, 512, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorvoFtpServerCommandTest, AZeroByteInATextIsRefused)
{
    // The explicit length 3 keeps the zero and the X; without it the string would end at "S" and
    // be accepted.
    FtpServerFrame frame{};
    EXPECT_FALSE(BuildFtpServerCommand(std::string("S\0X", 3), "pw", "/f", frame));
}

TEST(CorvoTransferPasswordTest, SixteenAlphanumericsThatDifferEachTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string password = MakeTransferPassword();
        ASSERT_EQ(password.size(), 16u);
        // The cast is needed because isalnum is undefined for negative char values.
        for (char c : password) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
        seen.insert(password);
    }
    EXPECT_EQ(seen.size(), 20u);
}

} // namespace

} // namespace corvo
