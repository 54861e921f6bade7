// Wi-Fi scan (0x66): the panel takes the request (0x80, no payload), scans
// for `wifiScanMs` ticks and then reports the networks it found in the
// finish push 0xEB [0x66, 0x80, n, networks] (SetWifiScanList).
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

void HandleReadWifiScanList(CSimQ2Exchange& exchange)
{
    exchange.Answer(kResultOk);
    CSimQ2Panel& panel = exchange.Panel();
    exchange.Push(kCmdAsyncFinish, panel.WifiScanListPush(), panel.CurrentSettings().wifiScanMs);
}

const SimQ2HandlerRegistration kReadWifiScanList(kCmdReadWifiScanList, &HandleReadWifiScanList);

} // namespace

} // namespace simq2
