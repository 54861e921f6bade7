// Test-only control of the simulated Q2 panel's stored (offline) images,
// exported by SimConnection.so as "SimQ2OfflineControl": the images the
// panel keeps, how it answers the stored-image command 0xEA (short or long
// list, upload, stop, clear), the last image id (0xC2) and the fetch by id
// (0xC3), and what the driver asked of it. One per panel: the export gives
// the panel at "q2"'s, "SimQ2OfflineControlOf" the panel at an address's.
// Any thread. Panel::Reset does not clear it: Clear does.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace simq2 {

/// One image the panel stores.
struct SimQ2StoredImage {
    uint32_t fileNumber = 0; ///< also its capture time in seconds since 1970
    uint16_t delay = 0;
    uint8_t attribute = 0;
    uint32_t imageId = 0;
    std::string pid;         ///< up to 64 bytes
    std::string pname;       ///< up to 64 bytes
    /// The pixels of the image sent in-band (width x height, 16 bits).
    uint16_t width = 4;
    uint16_t height = 2;
    std::vector<uint16_t> pixels;
};

struct SimQ2OfflinePlan {
    /// The list query's answer: 0 a short list (op 1), 1, 2 or 3 a long-list
    /// header of that list type (op 6).
    uint8_t listType = 3;
    /// Short list: the item count announced (-1: the images' count) and the
    /// items that follow in the payload (-1: as many as announced).
    int32_t shortDeclared = -1;
    int32_t shortItems = -1;
    /// Long-list packets carry this list type (0: the header's).
    uint8_t packetType = 0;
    /// Upload (op 2): result answer; per-file pushes (op 4) for the first
    /// `filesReported` images of the range (-1: all), 100 ms apart, then the
    /// finished push (0xEB with 0xEA, 0x80) unless `finishPush` is false.
    uint8_t uploadResult = 0x80;
    int32_t filesReported = -1;
    /// The result byte of every per-file push (0: the file went).
    uint8_t fileResult = 0;
    bool finishPush = true;
    /// The upload sends the range's first image in-band instead (a TIFF of
    /// type 257 named "<file number>.tif", or `inBandFile` when set), then
    /// the finished push.
    bool inBand = false;
    std::vector<uint8_t> inBandFile;
    /// Clear (op 7): the status byte (0 empties the store).
    uint8_t clearStatus = 0;
    /// Last image id (0xC2): the flag byte after the id; -1: the id alone.
    int32_t lastIdFlag = 0;
    /// The host address and port the upload request must name.
    std::string expectedHost;
    uint16_t expectedPort = 21000;
};

/// What the panel saw since Clear.
struct SimQ2OfflineRecord {
    uint32_t listQueries = 0;                                ///< op 1 requests
    std::vector<std::pair<uint16_t, uint16_t>> packetRequests; ///< op 6 (first, last)
    std::vector<std::pair<uint16_t, uint16_t>> uploads;     ///< op 2 (first, last)
    std::vector<std::string> users;                          ///< account of each upload request
    uint32_t stops = 0;
    uint32_t clears = 0;
    std::vector<std::pair<uint32_t, uint32_t>> fetches;      ///< 0xC3 (id, second value)
    std::vector<std::string> problems;                       ///< every rule a request broke
};

class ISimQ2OfflineControl {
public:
    virtual void SetImages(const std::vector<SimQ2StoredImage>& images) = 0;
    virtual void SetPlan(const SimQ2OfflinePlan& plan) = 0;
    virtual SimQ2OfflineRecord Record() const = 0;
    /// The panel's fresh stitching images (first id, count; 0: none), as its
    /// stitching exposures would leave them.
    virtual void SetStitchingImages(uint32_t firstId, uint8_t count) = 0;
    /// No images, default plan, empty record.
    virtual void Clear() = 0;

protected:
    ~ISimQ2OfflineControl() = default;
};

using SimQ2OfflineControlFn = ISimQ2OfflineControl* (*)();
using SimQ2OfflineControlOfFn = ISimQ2OfflineControl* (*)(const char* address);
constexpr const char* kSimQ2OfflineControlExport = "SimQ2OfflineControl";
constexpr const char* kSimQ2OfflineControlOfExport = "SimQ2OfflineControlOf";

} // namespace simq2
