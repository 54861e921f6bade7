// IDetector::OnDeviceFound of the Q2 driver: the client's answer to the scan
// request. It adopts the reported address, ends the scan wait, and after a
// link loss starts the reconnection. The client's thread; the report is
// outside input, read within its fields.
#include <cstring>
#include <exception>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/services/Q2ConnectIds.h"
#include "drivers/q2/common/Q2AddressChecks.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "framework/util/OneOf.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2conn;

namespace {

constexpr uint32_t kFoundReconnectGapMs = 3000;

/// A text field of the report, read no further than the field.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

bool AllZero(const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

} // namespace

void CDetectorQ2::OnDeviceFound(const FpdDeviceInfo* device)
{
    if (IsBeingDestroyed()) return;
    try {
        // Reports that do not concern this detector now are ignored.
        if (MainFsm() == nullptr || device == nullptr) return;
        if (device->productNo != ReadAttrInt(ids::Cfg_ProductNo)) return;
        if (m_taskTracker->CurrentTask() == ids::Cmd_Disconnect) return;
        const int32_t state = MachineState();
        if (state == static_cast<int32_t>(q2state::kDisconnected) && !m_shared.wasConnected.load()) return;
        if (IsOneOf(static_cast<uint32_t>(state),
                    {q2state::kConnectSyncWait, q2state::kPostConnect, q2state::kInitialising, q2state::kResetting,
                     q2state::kResetReadingBack, q2state::kConnectReserved, q2state::kWritingNetworkConfig,
                     q2state::kAddressReconnect}))
            return;
        if (m_shared.reconnecting.load()) return;

        // The serial number must be the configured one, unless a mismatch is allowed.
        const std::string serial = FieldText(device->serialNumber);
        const std::string configuredSerial = ReadAttrText(ids::Cfg_SN);
        if (!(configuredSerial == serial || configuredSerial.empty() || ReadAttrInt(ids::Cfg_AllowMismatchSN) == 1)) return;

        // A new valid address replaces the configured one.
        const std::string address = FieldText(device->remoteIp);
        bool addressChanged = false;
        if (IsValidDottedQuad(address) && address != ReadAttrText(ids::Cfg_RemoteIP)) {
            WriteAttrText(ids::Cfg_RemoteIP, address);
            addressChanged = true;
        }

        // The first report is logged.
        CLog* log = Log.Get();
        if (!m_shared.deviceFound.load()) {
            if (log != nullptr) log->debug("CDetectorQ2::Device finded. RemoteIP:%s", address.c_str());
            m_shared.deviceFound.store(true);
        }

        // Only a detector without its panel reconnects, or one whose panel
        // restarted while idle (a blank configuration).
        const int32_t connState = ReadAttrInt(ids::Attr_ConnState);
        const int32_t detectorState = ReadAttrInt(ids::Attr_State);
        bool reconnect = connState == ids::Enm_ConnState_NotConnected || connState == ids::Enm_ConnState_Unknown ||
                         detectorState == ids::Enm_State_Unknown;
        if (!reconnect)
            reconnect = serial == configuredSerial && AllZero(device->config, sizeof device->config) &&
                        IsOneOf(static_cast<uint32_t>(state), {q2state::kReady, q2state::kGainTemplate, q2state::kDefectTemplate});
        if (!reconnect) return;

        // Once connected before, and not again within the gap; the running
        // task fails with the link.
        if (!m_shared.wasConnected.load()) return;
        const uint32_t last = m_lastFoundReconnect.load();
        if (last != 0 && platform::TicksSince(last) <= kFoundReconnectGapMs) return;
        if (state == static_cast<int32_t>(q2state::kReady))
            if (IFpdConnection* connection = Connection()) connection->AbortAcquire();
        const std::shared_ptr<AcquireImgMode> mode = m_modes.Current();
        if (mode != nullptr && mode->GetMode() == kModeOffsetTemplate) {
            FailTask(fpd::kImageChannelBreak);
            if (log != nullptr) log->debug("CDetectorQ2::Generate offset template task canceled due to connection break!");
        } else if (const int32_t task = ReadAttrInt(ids::Attr_CurrentTask); task != 0) {
            FailTask(fpd::kImageChannelBreak);
            if (task == ids::Cmd_StopAcq) FailTask(fpd::kImageChannelBreak);
        }

        // The reconnect: to the new address, or a sync on the old one.
        if (addressChanged) {
            Post(q2msg::kMsgRemoteAddressChanged);
            return;
        }
        m_shared.reconnecting.store(true);
        Post(q2msg::kMsgSync);
        const uint32_t now = platform::GetTickCount();
        m_lastFoundReconnect.store(now == 0 ? 1 : now);
        if (m_shared.connectPendingReady.load())
            m_shared.connectPendingReady.store(false);
        else
            m_taskTracker->StartTask(ids::Cmd_Connect, true);
        if (ReadAttrInt(ids::Attr_State) != ids::Enm_State_Unknown) MarkBusy();
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "OnDeviceFound");
    }
}

} // namespace q2
