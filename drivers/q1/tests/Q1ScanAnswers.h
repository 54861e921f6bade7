// The client's answers to the Q1 driver's scan requests (Evt_ScanRequest) in the
// end-to-end tests: a DeviceFoundClient describing the simulated Q1 panel,
// fed from the recording client's hook. Install once the detector is made;
// Remove before it is destroyed, under the lock, since the driver's output
// thread may be calling the client right then.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "fpd/IDetector.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "testing/DeviceFoundClient.h"
#include "testing/EventRecorder.h"
#include "testing/SimQ1Scan.h"

namespace q1::q1test {

struct Q1ScanAnswers {
    void Install(EventRecorder& recorder, IDetector* detector, const simq1::ISimQ1PanelControl* panel)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            client = std::make_unique<fpdtest::DeviceFoundClient>(detector,
                                                                 [panel] { return fpdtest::ScanQ1Panel(*panel); });
        }
        recorder.onEvent = [this](const RecordedEvent& e) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (client) client->OnEvent(e.eventId, static_cast<int32_t>(e.block.size()), e.block.data());
            }
            if (also) also(e);
        };
    }

    void Remove()
    {
        std::lock_guard<std::mutex> lock(mutex);
        client.reset();
    }

    /// A test's own hook, run after the scan client's; set before Install.
    std::function<void(const RecordedEvent&)> also;

    std::mutex mutex;
    std::unique_ptr<fpdtest::DeviceFoundClient> client;
};

} // namespace q1::q1test
