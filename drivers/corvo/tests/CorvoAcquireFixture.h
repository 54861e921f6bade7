// Corvo_V1.so or Corvo_V2.so connected to the strict simulated Corvo panel
// (CorvoConnectFixture.h), ready for an acquisition: the panel's product and
// user block as a test sets them, the connect through to Ready, and
// SimCalibration's control of the driver's plug-in object.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "drivers/corvo/tests/CorvoConnectFixture.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/DetectorFixture.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TickPump.h"

namespace corvo {

namespace corvoconnecttest {

class CorvoAcquireTest : public CorvoConnectTest {
protected:
    /// The panel as product `product` with its user block changed by
    /// `user`, the driver on the matching config.ini (`sdkLines` added at
    /// its end, in its SDK section), connected and Ready; the log and events
    /// of the connect forgotten.
    bool Ready(int32_t product = 12, const std::function<void(SimCorvoFields&)>& user = {},
               const std::string& sdkLines = "")
    {
        SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
        fields.productNo = product;
        if (user) user(fields);
        if (!panel->SetFields(SimCorvoBlock::Both, fields)) return false;
        if (!Create(ConnectConfig(product, "", "", sdkLines)) || !StartConnect()) return false;
        AnswerScan(product);
        if (!RunUntil([&] { return Ended(ids::Cmd_Connect); }, 30000) || FindEvent(4, ids::Cmd_Connect) == nullptr)
            return false;
        // kReady shows before Ready's entry has run.
        if (!RunUntil([&] { return InReady(); }, 5000)) return false;
        panel->ClearLog();
        ForgetEvents();
        return true;
    }
    /// Invokes `cmd` with the integer parameters `args`.
    int32_t InvokeWith(int32_t cmd, std::vector<int32_t> args)
    {
        std::vector<FpdParam> params;
        for (int32_t a : args) params.push_back(fpdtest::IntArg(a));
        return detector->Invoke(cmd, params.data(), static_cast<int32_t>(params.size()));
    }
    /// The command frames of command `cmd` the driver sent since Ready.
    std::vector<SimCorvoLogEntry> Sent(int32_t cmd)
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& e : FromDriver())
            if (e.command == cmd) out.push_back(e);
        return out;
    }
    /// SimCalibration's control of the newest live plug-in object.
    ISimCalibrationControl& Calibration()
    {
        ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(m_calibrationLib);
        if (control == nullptr) throw std::runtime_error("no SimCalibration control");
        return *control;
    }
    /// Each tick step also waits until the plug-in's thread, which corrects
    /// the dark frames and asks for the next at its own pace, is idle,
    /// sleeping on the tick, or keeping an answer a test holds
    /// (HoldAnswersFrom: it waits in real time until the test lets go).
    bool SettleWithPlugin()
    {
        if (!Settle()) return false;
        for (int look = 0; look < 20000; ++look) {
            if (Calibration().HeldCorrections() > 0 || Calibration().WaitDelivered(1)) return Settle();
            if (platform::FakeClock::Waiters() > IdleWaiters()) return true;
        }
        return false;
    }
    SettledTickSteps PluginSteps() { return {kStepMs, IdleWaiters(), [this] { return SettleWithPlugin(); }}; }
    /// The data prefixes of the frames handed to the plug-in, in order.
    std::vector<uint32_t> CorrectedKinds()
    {
        std::vector<uint32_t> kinds;
        for (const SimCaliFrame& f : Calibration().Frames()) kinds.push_back(f.info.frameKind);
        return kinds;
    }
    bool Succeeded(int32_t cmd) { return FindEvent(4, cmd) != nullptr; }
    /// The failure code of `cmd`'s task, -1 when it did not fail.
    int32_t FailedWith(int32_t cmd)
    {
        for (const RecordedEvent& e : Events())
            if (e.eventId == 5 && e.param1 == cmd) return e.param2;
        return -1;
    }
    int32_t MachineState() { return Attr(ids::Attr_FsmState); }

private:
    sysutil::sysdll m_calibrationLib;
};

} // namespace corvoconnecttest

} // namespace corvo
