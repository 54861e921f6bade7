// A CDetectorQ2 for the image path's tests: made from the driver's library on
// a temporary work directory with the simulated plug-ins, its composer set up
// for the product, the calibration plug-in initialised, and the simulated
// connection connected without a panel so that every acknowledgement it is
// sent is recorded. Control frames and packets are fed straight into the
// image channel's hand-offs, cut as the panel cuts them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/image/tests/ComposerFrames.h"
#include "drivers/q2/tests/Q2TestAccess.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "fpd/FpdCaliFrameInfo.h"
#include "fpd/FpdConnParams.h"
#include "fpd/IFpdCalibration.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/connection/SimConnectionControl.h"
#include "testing/EventRecorder.h"
#include "testing/FakeAcquireMode.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TestWorkDir.h"

namespace q2 {

/// The bytes of an image control frame (34 bytes).
inline std::vector<uint8_t> ControlFrameBytes(uint8_t type, uint8_t kind, uint16_t frame, uint16_t line = 0,
                                              uint32_t imageId = 0)
{
    std::vector<uint8_t> b(34, 0);
    b[0] = 0xBA;
    b[1] = 0xAB;
    b[4] = 34;
    b[16] = type;
    b[19] = kind;
    b[20] = static_cast<uint8_t>(frame & 0xFF);
    b[21] = static_cast<uint8_t>(frame >> 8);
    b[26] = static_cast<uint8_t>(line & 0xFF);
    b[27] = static_cast<uint8_t>(line >> 8);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(28 + i)] = static_cast<uint8_t>(imageId >> (8 * i));
    return b;
}

/// One acknowledgement the detector sent on the image channel.
struct SentAck {
    uint8_t type = 0;
    uint16_t frame = 0;
    uint8_t byte23 = 0;
    uint8_t byte24 = 0;
    size_t length = 0;
};

class Q2ImageFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        DestroyQ2Quickly(m_detector);
        m_detector = nullptr;
    }

    /// The detector of `product`; the full frame geometry is in m_full, the
    /// preview's in m_preview.
    CDetectorQ2& Create(int32_t product = 12, const Q2Config* config = nullptr)
    {
        Q2Config c = config != nullptr ? *config : Q2Config{};
        c.product = product;
        m_dir = std::make_unique<TestWorkDir>(c.Text().c_str());
        IDetector* detector = CreateQ2Quickly(m_dir->Path());
        if (detector == nullptr) throw std::runtime_error("the detector was not created");
        m_detector = static_cast<CDetectorQ2*>(detector);
        EXPECT_TRUE(m_detector->Flows().ImageChannel().InitImgComposer());
        m_detector->InitCalibrationObj();
        FpdConnParams params{0, nullptr};
        EXPECT_EQ(m_detector->Connection()->Connect(&params, static_cast<IFpdConnDataSink*>(m_detector)), 0);
        const int32_t drive = m_detector->ReadAttrInt(1013);
        const int32_t width = m_detector->ReadAttrInt(5007);
        const int32_t height = m_detector->ReadAttrInt(5008);
        const int32_t packets = m_detector->ReadAttrInt(1008);
        const int32_t pixels = m_detector->ReadAttrInt(1007) / 2;
        const int32_t divisor = m_detector->Shared().previewDivisor.load();
        m_full = {drive, width, height, packets, pixels};
        m_preview = {drive, width / divisor, height / divisor, packets / divisor, (pixels / divisor) & ~1};
        return *m_detector;
    }

    /// The calibration plug-in finds an offset, gain, defect and grid
    /// template, so that it may take every software correction.
    void ProvideTemplateFiles()
    {
        const std::string dir = Calibration().TemplateDir();
        std::filesystem::create_directories(dir);
        for (const char* kind : {"offset", "gain", "defect", "grid"}) std::ofstream(dir + kind + ".tpl") << "t";
    }

    ISimCalibrationControl& Calibration()
    {
        ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(m_calibrationLib, m_detector->Calibration());
        if (control == nullptr) throw std::runtime_error("no SimCalibration control");
        return *control;
    }

    ISimConnectionControl& Link()
    {
        if (!m_connectionLib.IsLoaded()) m_connectionLib.Load("SimConnection.so");
        auto find = reinterpret_cast<SimConnectionControlFn>(m_connectionLib.Symbol(kSimConnectionControlExport));
        ISimConnectionControl* control = find != nullptr ? find(m_detector->Connection()) : nullptr;
        if (control == nullptr) throw std::runtime_error("no SimConnection control");
        return *control;
    }

    void Control(uint8_t type, uint8_t kind, uint16_t frame, uint16_t line = 0, uint32_t imageId = 0)
    {
        const std::vector<uint8_t> bytes = ControlFrameBytes(type, kind, frame, line, imageId);
        m_detector->Flows().ImageChannel().OnImageControl(bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    /// The packets of frame `frame` of the stream of `kind` (0x11 preview),
    /// but those in `skip`; the composer's results.
    std::vector<int32_t> Packets(uint8_t kind, uint16_t frame, const std::vector<int>& skip = {})
    {
        const ComposerGeometry& g = kind == 0x11 ? m_preview : m_full;
        std::vector<int32_t> results;
        const std::vector<WirePacket> packets = PacketsOf(g, frame);
        for (size_t i = 0; i < packets.size(); ++i) {
            bool skipped = false;
            for (int s : skip) skipped = skipped || static_cast<int>(i) == s;
            if (skipped) continue;
            results.push_back(m_detector->Flows().ImageChannel().AddImagePacket(frame, static_cast<uint16_t>(0xAB00 | kind),
                                                         packets[i].rowCode, packets[i].packetNo, packets[i].bytes));
        }
        return results;
    }

    /// Begin, packets, end.
    void SendFrame(uint8_t kind, uint16_t frame, uint16_t line = 0, uint32_t imageId = 0,
                   const std::vector<int>& skip = {})
    {
        Control(1, kind, frame);
        for (int32_t r : Packets(kind, frame, skip)) EXPECT_EQ(r, 0);
        Control(2, kind, frame, line, imageId);
    }

    /// The acknowledgements sent so far.
    std::vector<SentAck> Acks()
    {
        std::vector<SentAck> acks;
        for (const SimSentRecord& r : Link().Sent()) {
            if (r.channel != SimChannel::Image || r.bytes.size() < 25) continue;
            SentAck a;
            a.type = r.bytes[16];
            a.frame = static_cast<uint16_t>(r.bytes[20] | (r.bytes[21] << 8));
            a.byte23 = r.bytes[23];
            a.byte24 = r.bytes[24];
            a.length = r.bytes.size();
            acks.push_back(a);
        }
        return acks;
    }

    /// A mode with only an id, counting into m_counters and reading each
    /// frame whole; with `forward`, it also hands each frame on to the
    /// calibration plug-in with the record Brisa's modes start from (zeros,
    /// the frame's number and kind, the exposure delay, exposure line 0xFFFF,
    /// the tag's image id). Any thread.
    std::unique_ptr<fpdtest::FakeAcquireMode> CountingMode(int32_t id, bool forward = false)
    {
        auto mode = std::make_unique<fpdtest::FakeAcquireMode>(id, fpdtest::FakeAcquireMode::Keep::kSum, &m_counters);
        if (forward) {
            mode->onImage = [detector = m_detector](uint16_t number, const uint8_t* data, int32_t length, int32_t kind,
                                                    const Q2FrameTag& tag) {
                FpdCaliFrameInfo info;
                std::memset(&info, 0, sizeof(info));
                info.frameNumber = number;
                info.frameKind = static_cast<uint32_t>(kind);
                info.exposureDelay = detector->Shared().exposureDelayMs.load(std::memory_order_relaxed);
                info.exposureLine = 0xFFFF;
                info.imageId = tag.imageId;
                if (IFpdCalibration* calibration = detector->Calibration())
                    calibration->CorrectImage(data, length, &info);
            };
        }
        return mode;
    }

    EventRecorder m_client;
    /// Counters of the test's modes: they outlive the detector, which deletes
    /// the mode it holds last.
    fpdtest::FakeAcquireMode::SharedCounts m_counters;
    std::unique_ptr<TestWorkDir> m_dir;
    sysutil::sysdll m_calibrationLib;
    sysutil::sysdll m_connectionLib;
    CDetectorQ2* m_detector = nullptr;
    ComposerGeometry m_full;
    ComposerGeometry m_preview;
};

} // namespace q2
