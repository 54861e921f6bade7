// The calibration set-up's host (IQ2CalibrationHost) over a Q2 driver's
// detector object. Brisa's and Corvo's detectors answer it alike: the
// detector is the plug-in's event sink and gives its log, its integer
// attributes and its configured subset (Detector's Log, ReadAttrInt,
// WriteAttrInt and ConfiguredSubset). What each reaches its own way is
// passed in: the plug-in, the work directory, and the step tracker that a
// new gain template restarts.
//
// Ownership: refers to the detector and the tracker, which outlive it.
// Threads: those of the set-up's calls (Q2CalibrationSetup.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "framework/fsm/StepTracker.h"
#include "fpd/ICalibrationEventSink.h"

namespace q2 {

template <class Detector>
class CQ2DetectorCalibrationHost final : public IQ2CalibrationHost {
public:
    /// `plugin` answers the detector's calibration plug-in (null before it is
    /// loaded), `workDir` its work directory.
    CQ2DetectorCalibrationHost(Detector& detector, StepTracker& steps, std::function<IFpdCalibration*()> plugin,
                               std::function<std::string()> workDir)
        : m_detector(detector), m_steps(steps), m_plugin(std::move(plugin)), m_workDir(std::move(workDir))
    {
    }

    IFpdCalibration* CaliPlugin() override { return m_plugin(); }
    ICalibrationEventSink* CaliSink() override { return &m_detector; }
    CLog* CaliLog() override { return m_detector.Log.Get(); }
    int32_t CaliAttrInt(int32_t attrId) override { return m_detector.ReadAttrInt(attrId); }
    void CaliSetAttrInt(int32_t attrId, int32_t value) override { m_detector.WriteAttrInt(attrId, value); }
    std::string CaliDefaultSubset() override
    {
        std::string subset;
        m_detector.ConfiguredSubset(subset);
        return subset;
    }
    std::string CaliWorkDir() override { return m_workDir(); }
    void CaliRestartSteps() override { m_steps.Restart(); }

private:
    Detector& m_detector;
    StepTracker& m_steps;
    const std::function<IFpdCalibration*()> m_plugin;
    const std::function<std::string()> m_workDir;
};

} // namespace q2
