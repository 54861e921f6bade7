// Helpers shared by the data-file tests: a scratch folder and raw file images
// built byte by byte at explicit offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "framework/files/DataBlock.h"
#include "framework/files/Scrambler.h"
#include "framework/util/ByteOrder.h"

using Bytes = std::vector<uint8_t>;

/// `plain` scrambled as the data files store their payload.
inline Bytes ScrambledCopy(const Bytes& plain)
{
    Bytes out(plain.size());
    ScramblePayload(plain.data(), out.data(), static_cast<int>(plain.size()));
    return out;
}

/// The `count` bytes at `offset`; throws (failing the test) when they are not
/// all inside `bytes`.
template <class B>
auto* CheckedAt(B& bytes, size_t offset, size_t count)
{
    (void)bytes.at(offset + count - 1);
    return bytes.data() + offset;
}

inline void PutU16(Bytes& bytes, size_t offset, uint16_t value) { WriteLe16(CheckedAt(bytes, offset, 2), value); }
inline void PutU32(Bytes& bytes, size_t offset, uint32_t value) { WriteLe32(CheckedAt(bytes, offset, 4), value); }
inline uint16_t GetU16(const Bytes& bytes, size_t offset) { return ReadLe16(CheckedAt(bytes, offset, 2)); }
inline uint32_t GetU32(const Bytes& bytes, size_t offset) { return ReadLe32(CheckedAt(bytes, offset, 4)); }

inline void PutText(Bytes& bytes, size_t offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

/// A 1024-byte header with magic "II", header size 1024, the given tag,
/// block count and data size.
inline Bytes MakeHeader(const std::string& type, uint16_t blockCount, uint32_t dataSize, uint16_t scrambled = 0)
{
    Bytes header(1024, 0);
    PutU16(header, 0, 0x4949);
    PutText(header, 34, type);
    PutU32(header, 388, 1024);
    PutU32(header, 392, dataSize);
    PutU16(header, 396, blockCount);
    PutU16(header, 1022, scrambled);
    return header;
}

/// Appends a block head (length, 12 zero bytes) and the payload as given.
inline void AppendBlock(Bytes& file, const Bytes& payload)
{
    const size_t at = file.size();
    file.resize(at + 16 + payload.size(), 0);
    PutU32(file, at, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 16));
}

/// A well-formed plain file image with the given tag and payloads.
inline Bytes MakeFile(const std::string& type, const std::vector<Bytes>& payloads, uint16_t scrambled = 0)
{
    uint32_t dataSize = 0;
    for (const Bytes& p : payloads)
        dataSize += 16 + static_cast<uint32_t>(p.size());
    Bytes file = MakeHeader(type, static_cast<uint16_t>(payloads.size()), dataSize, scrambled);
    for (const Bytes& p : payloads)
        AppendBlock(file, p);
    return file;
}

inline Bytes Pattern(size_t length, uint8_t seed = 1)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}


/// A scratch folder removed after each test.
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("fpdfiles-%%%%%%%%");
        boost::filesystem::create_directories(dir);
    }
    void TearDown() override { boost::filesystem::remove_all(dir); }

    std::string PathOf(const std::string& name) const { return (dir / name).string(); }

    std::string WriteBytes(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = PathOf(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static Bytes ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    /// Names in the folder, to show that no temporary file was left behind.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : boost::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    boost::filesystem::path dir;
};

inline Bytes BlockBytes(const CDataBlock& block)
{
    return Bytes(block.Data(), block.Data() + block.Length());
}
