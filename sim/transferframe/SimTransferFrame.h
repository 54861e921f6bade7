// The stand-in service's own reading of a registration frame: 1024 bytes,
// length 1024 little-endian, command 5, three NUL-terminated texts in their
// fields (64, 64, 512 bytes) with zeros after the NUL, zeros up to the end
// mark AA 55. Every broken rule is named in `problems`. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simtransfer {

inline constexpr size_t kSimFtpFrameSize = 1024;

struct SimFtpFrame {
    std::string account;
    std::string password;
    std::string folder;
    std::vector<std::string> problems; ///< empty: the frame is sound
};

/// Reads `length` bytes at `data` as one registration frame.
SimFtpFrame ParseSimFtpFrame(const uint8_t* data, size_t length);

} // namespace simtransfer
