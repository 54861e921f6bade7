// A Corvo detector (the first build's object) made through the framework's
// creation on a temporary work directory whose "config.ini" names
// SimConnection without a panel and SimCalibration, on the test kit's
// DetectorFixture (the work directory, the recording client, attribute
// reads); helpers for its attributes, for the lines of its machine's engine,
// for the kit's machine held still in a state (what the detector posts stays
// queued), for SimCalibration's test control.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/FsmManager.h"
#include "framework/fsm/FsmTable.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/DetectorFixture.h"
#include "testing/EventRecorder.h"
#include "testing/FakeAcquireMode.h"
#include "testing/ParkedMachine.h"
#include "testing/Polling.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace corvo {

namespace corvotest {

class CTestCorvo final : public CDetectorQ2 {
public:
    /// The build the next object is made for (the fixture's Create sets it).
    static inline const CorvoBuild* s_build = &kCorvoFirstBuild;
    CTestCorvo() : CDetectorQ2(*s_build) {}
    ~CTestCorvo() override { Teardown(); }
    /// The connection plug-in's object, which a test connects and closes
    /// itself until the connection tasks do.
    using CDetectorBase::CommandLock;
    using CDetectorBase::Composer;
    using CDetectorBase::Connection;
    using CDetectorBase::Steps;
};

/// The kit's acquisition mode, which tells its id and keeps what it is given.
using fpdtest::FakeAcquireMode;


/// TestConfigText() for `product`, with `extra` (sections and lines) at its
/// end.
inline std::string CorvoConfig(int32_t product = 12, const std::string& extra = "")
{
    std::string text = TestConfigText();
    const std::string productLine = "Cfg_ProductNo=12\r\n";
    text.replace(text.find(productLine), productLine.size(), "Cfg_ProductNo=" + std::to_string(product) + "\r\n");
    return text + extra;
}

class CorvoDetectorTest : public fpdtest::DetectorFixture<CTestCorvo> {
protected:
    /// The detector on `config` (null when its creation fails), its machine
    /// settled in kDisconnected.
    CTestCorvo* Create(const std::string& config = CorvoConfig(), const CorvoBuild& build = kCorvoFirstBuild)
    {
        CTestCorvo::s_build = &build;
        m_dir = std::make_unique<TestWorkDir>(config.c_str());
        for (const auto& [name, bytes] : m_files) m_dir->Write(name, bytes);
        IDetector* made = nullptr;
        // The framework's start-up pause passes on a fake tick moved along
        // for it (the real tick is back afterwards).
        OnMovingFakeTick([&] { made = CreateDetectorT<CTestCorvo>(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        m_detector = static_cast<CTestCorvo*>(made);
        if (m_detector != nullptr) {
            EXPECT_TRUE(WaitUntil([&] { return m_detector->MachineState() == corvostate::kDisconnected; }));
        }
        return m_detector;
    }

    void Destroy() override
    {
        DestroyDetectorT<CTestCorvo>(m_detector);
        m_detector = nullptr;
    }

    /// Replaces Q2_FSM by the kit's parked machine in `state`: what the
    /// detector posts stays in its queue (Posted).
    void ParkMachine(uint32_t state)
    {
        ASSERT_TRUE(fpdtest::ParkedMachine::ParkMainMachine(*m_detector, static_cast<int32_t>(state)));
    }

    /// The messages posted to the parked machine since the last call.
    std::vector<FsmMessage> Posted() { return fpdtest::ParkedMachine::PostedToMain(*m_detector); }
    std::vector<uint32_t> PostedIds()
    {
        std::vector<uint32_t> ids;
        for (const FsmMessage& m : Posted()) ids.push_back(m.message);
        return ids;
    }

    /// SimCalibration's test control of the detector's plug-in object.
    ISimCalibrationControl& Calibration()
    {
        ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(m_calibrationLib, m_detector->CalibrationPlugin());
        if (control == nullptr) throw std::runtime_error("no SimCalibration control");
        return *control;
    }

    /// A file the next Create writes into the work directory.
    void AddFile(const std::string& name, const std::string& bytes) { m_files.emplace_back(name, bytes); }

    FpdAttrValue Value(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return value;
    }

    /// The state machine engine's lines about this detector's machine.
    std::vector<std::string> EngineLines()
    {
        std::vector<std::string> lines;
        for (const FsmLogRecord& r : CFsmManager::Instance().History())
            if (r.ownerName == m_dir->Path() || r.ownerName == m_dir->Path() + "/") lines.push_back(r.text);
        return lines;
    }
    bool AnyEngineLine(const std::string& part)
    {
        const std::vector<std::string> lines = EngineLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return Contains(l, part); });
    }

    sysutil::sysdll m_calibrationLib;
    std::vector<std::pair<std::string, std::string>> m_files;
};

} // namespace corvotest

} // namespace corvo
