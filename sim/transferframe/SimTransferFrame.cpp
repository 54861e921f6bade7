/*
 * Splits one fixed-size block of bytes into three texts and collects the broken rules as it goes,
 * instead of stopping at the first. Only a null pointer or a wrong length ends the reading early,
 * because the later checks use fixed offsets that need all 1024 bytes. The field reader appends to
 * the same problem list as its caller, so problems stand in the order of the checks.
 */
#include "sim/transferframe/SimTransferFrame.h"

namespace simtransfer {

namespace {

/// The text of the field at `offset` of `size` bytes, up to its NUL.
std::string Field(const uint8_t* data, size_t offset, size_t size, const char* name, std::vector<std::string>& problems)
{
    size_t end = offset;
    while (end < offset + size && data[end] != 0) ++end;
    // Without a NUL the text is the whole field, so 64 letters 'A' give a 64-character account and
    // one problem.
    if (end == offset + size) {
        problems.push_back(std::string(name) + " has no terminating zero");
        return std::string(reinterpret_cast<const char*>(data + offset), size);
    }
    for (size_t i = end; i < offset + size; ++i)
        if (data[i] != 0) {
            problems.push_back(std::string(name) + " is not zero-padded");
            break;
        }
    return std::string(reinterpret_cast<const char*>(data + offset), end - offset);
}

} // namespace

SimFtpFrame ParseSimFtpFrame(const uint8_t* data, size_t length)
{
    SimFtpFrame frame;
    if (data == nullptr || length != kSimFtpFrameSize) {
        frame.problems.push_back("frame of " + std::to_string(length) + " bytes, not 1024");
        return frame;
    }
    if (data[0] != 0x00 || data[1] != 0x04) frame.problems.push_back("length field is not 1024");
    if (data[2] != 5) frame.problems.push_back("command is not 5");
    frame.account = Field(data, 3, 64, "account", frame.problems);
    frame.password = Field(data, 67, 64, "password", frame.problems);
    frame.folder = Field(data, 131, 512, "folder", frame.problems);
    // The folder field ends at 131 + 512 = 643 and the end mark starts at 1022. The break keeps
    // this to one problem however many bytes are set.
    for (size_t i = 643; i < 1022; ++i)
        if (data[i] != 0) {
            frame.problems.push_back("reserved bytes are not zero");
            break;
        }
    if (data[1022] != 0xAA || data[1023] != 0x55) frame.problems.push_back("end mark is not AA 55");
    if (frame.account.empty()) frame.problems.push_back("account is empty");
    if (frame.folder.empty() || frame.folder.front() != '/') frame.problems.push_back("folder is not a full path");
    return frame;
}

} // namespace simtransfer
