// Pushes and answers cut short, each in a buffer of exactly its bytes (so
// that AddressSanitizer sees any read past them): every push the driver
// decodes and every answer GetAck decodes, with its payload cut at each
// length, and with its trailer missing. Records copied whole change nothing
// unless all their bytes came.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {

namespace corvotest {

namespace shorttest {

using Bytes = std::vector<uint8_t>;

/// A frame of `payload` (prefix 0xA5 for a push, else a 0x80 response),
/// its length field as for `declared` payload bytes, its trailer only when
/// `trailer`.
Bytes Frame(bool push, uint8_t cmd, const Bytes& payload, size_t declared, bool trailer)
{
    const size_t header = push ? 10 : 12;
    const size_t length = declared + (push ? 3 : 5);
    Bytes f = {0x55, 0xAB, static_cast<uint8_t>(push ? 0xA5 : 0x00), 0x00, 0x55, static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length), 0x07, 0x00};
    if (push) {
        f.push_back(cmd);
    } else {
        f.push_back(0x80);
        f.push_back(cmd);
        f.push_back(0x01);
    }
    EXPECT_EQ(f.size(), header);
    f.insert(f.end(), payload.begin(), payload.end());
    if (trailer) {
        f.push_back(0x00);
        f.push_back(0xAA);
    }
    return f;
}

struct Sample {
    uint8_t cmd;
    Bytes payload;
};

const Sample kPushes[] = {
    {0x0A, {0xA1}},
    {0x0B, {0xA1}},
    {0x26, {0x01, 0xF4}},
    {0x30, {0x27, 0x01}},
    {0x30, Bytes(43, 0x61)},
    {0x30, {0x63, 0xFF, 1, 0, 1, 0, 1}},
    {0x50, {0x00, 0x00, 0x01, 0xF4}},
    {0x50, {0x02, 0x01}},
    {0x51, {0x1A}},
    {0x60, {0x00, 0x0C, 0x00}},
    {0xE1, {0x00, 1, 0, 0, 0, 2, 0, 0, 0}},
    {0xEA, {0x04, 0x01, 0x02, 0x00}},
    {0xEB, {0x66, 0x00, 0x02, 0x00, 0x00, 0x00}},
    {0xEB, {0xE7, 0x02}},
    {0xEB, {0x26, 0x00, 0xB2}},
    {0xEB, {0xEC, 0x00, 0xC4}},
    {0xF0, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02}},
    {0xFE, {0x5A, 0x00}},
    {0x99, {0x01, 0x02}},
};

const Sample kAnswers[] = {
    {0x02, {0x05, 0xDC}},
    {0x05, {0x5A, 0x00}},
    {0x06, {0x01, 0x00}},
    {0x08, {0x01}},
    {0x09, Bytes(66, 0x01)},
    {0x0B, {0xA1}},
    {0x0D, {0xFF, 0x07, 0xE5, 2, 30, 12, 34, 56}},
    {0x0E, {0x03, 1, 2, 3}},
    {0x15, Bytes(17, 0x01)},
    {0x20, {0x5A, 0x00}},
    {0x26, {0x01, 0x00}},
    {0x27, {0x01}},
    {0x65, {0x01, 0x61, 0x00}},
    {0x78, {0x09, 0xD0, 0xFF, 0x6A}},
    {0x79, {0x0F, 0xA0}},
    {0x7E, Bytes(512, 0x41)},
    {0xE5, {0x80}},
    {0xE6, {0x04, 0x02, 0x80, 0x03}},
    {0xE7, {0xB2}},
    {0xEA, {0x01, 0x02}},
};

class CorvoShortFramesTest : public CorvoDetectorTest {};

TEST_F(CorvoShortFramesTest, PushesReadNothingPastTheirBytes)
{
    ASSERT_NE(Create(), nullptr);
    for (const Sample& s : kPushes) {
        for (size_t cut = 0; cut < s.payload.size(); ++cut) {
            const Bytes part(s.payload.begin(), s.payload.begin() + static_cast<ptrdiff_t>(cut));
            for (const Bytes& frame : {Frame(true, s.cmd, part, cut, true), Frame(true, s.cmd, part, s.payload.size(), false)}) {
                const std::vector<uint8_t> exact(frame);
                m_detector->OnPacket(exact.data(), static_cast<int32_t>(exact.size()), 0);
            }
        }
    }
    // No power record came whole: the battery shows what it showed.
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 0);
    EXPECT_EQ(Read(ids::Attr_Battery_ChargingStatus), 0);
}

TEST_F(CorvoShortFramesTest, AnswersDecodeNothingPastTheirBytes)
{
    ASSERT_NE(Create(), nullptr);
    const std::string serial = Value(ids::Attr_UROM_SerialNo).text;
    for (const Sample& s : kAnswers) {
        for (size_t cut = 0; cut < s.payload.size(); ++cut) {
            const Bytes part(s.payload.begin(), s.payload.begin() + static_cast<ptrdiff_t>(cut));
            for (const Bytes& frame : {Frame(false, s.cmd, part, cut, true), Frame(false, s.cmd, part, s.payload.size(), false)}) {
                m_detector->ResetAckState();
                const std::vector<uint8_t> exact(frame);
                m_detector->OnPacket(exact.data(), static_cast<int32_t>(exact.size()), 0);
                int32_t result = -1;
                EXPECT_TRUE(m_detector->GetAck(s.cmd, &result, true)) << int(s.cmd) << " cut at " << cut;
                EXPECT_NE(result, 2);
            }
        }
    }
    // No factory configuration came whole.
    EXPECT_EQ(m_detector->Shared().factoryRomRead.load(), 0);
    EXPECT_EQ(std::string(Value(ids::Attr_UROM_SerialNo).text), serial);
}

} // namespace shorttest

} // namespace corvotest

} // namespace corvo
