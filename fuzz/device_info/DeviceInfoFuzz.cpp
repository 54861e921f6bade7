// The client's found-device record (FpdDeviceInfo) into the Q2 driver's
// found-device path, as IDetector::OnDeviceFound receives it: the product
// number, the serial number and the address read within their fields, the
// address adopted, the configuration block looked at, and a reconnection
// started. The driver runs for real once per run: created on a work
// directory of its own with the simulated connection and panel, connected
// (its scan answered), and ready before the first input.
//
// Input: the record's bytes (652; fewer are completed with zeros). An odd
// first byte makes the product number the configured one, so that the path
// goes past its first check.
//
// Properties: nothing reads outside the record (the sanitizers); the
// adopted panel address is always a dotted IPv4 address; the driver keeps
// answering.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2AddressChecks.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "fpd/FpdDeviceInfo.h"
#include "framework/attributes/AttrValue.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFile.h"

using namespace q2;

namespace {

constexpr int32_t kProduct = 12;
constexpr const char* kSerial = "SIMQ2PANEL001";

const char* const kConfig = "[System]\r\nCfg_ProtocolEdition=4\r\nCfg_ProductNo=12\r\nCfg_SN=SIMQ2PANEL001\r\n"
                            "Cfg_DetectorImp=Brisa\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\n"
                            "Cfg_LogLevel=4\r\n[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=32896\r\n"
                            "Cfg_RemoteIP=192.168.8.40\r\nCfg_RemotePort=32897\r\nCfg_USBConnStr=q2\r\n"
                            "[SDK]\r\nCfg_TimingOutput=0\r\n";

void NoClient(int32_t, int32_t, int32_t, const char*, int32_t, int32_t, int32_t, void*) {}

int32_t ReadInt(IDetector& detector, int32_t id)
{
    FpdAttrValue value{};
    return detector.GetAttr(id, &value) == 0 ? value.intValue : -1;
}

/// The driver, connected to the simulated panel; destroyed at exit before
/// the libraries it uses.
struct FoundDeviceHarness {
    FuzzScratchFile config{"config.ini"};
    CDetectorQ2* detector = nullptr;

    FoundDeviceHarness()
    {
        config.Write(reinterpret_cast<const uint8_t*>(kConfig), std::strlen(kConfig));
        const std::string folder = config.Path().substr(0, config.Path().size() - std::strlen("config.ini"));
        detector = new CDetectorQ2();
        FUZZ_CHECK(detector->Initialize(folder.c_str(), &NoClient, 1) == 0);
        FpdParam none{};
        FUZZ_CHECK(detector->Invoke(ids::Cmd_Connect, &none, 0) == 1);
        // The scan is answered as a client answers it; the driver takes the
        // answer once it waits for one.
        FpdDeviceInfo found{};
        found.productNo = kProduct;
        std::strcpy(found.serialNumber, kSerial);
        std::strcpy(found.remoteIp, "192.168.8.40");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ReadInt(*detector, ids::Attr_FsmState) != 2) {
            FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
            detector->OnDeviceFound(&found);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~FoundDeviceHarness()
    {
        delete detector;
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(config.Path()).parent_path(), ignored);
    }
};

FoundDeviceHarness& TheFoundDeviceHarness()
{
    static FoundDeviceHarness harness;
    return harness;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IDetector& detector = *TheFoundDeviceHarness().detector;
    FpdDeviceInfo info{};
    std::memcpy(&info, data, std::min(size, sizeof info));
    if (size > 0 && (data[0] & 1) != 0) info.productNo = kProduct;
    detector.OnDeviceFound(&info);
    detector.OnDeviceFound(nullptr);

    FpdAttrValue address{};
    FUZZ_CHECK(detector.GetAttr(ids::Cfg_RemoteIP, &address) == 0);
    FUZZ_CHECK(IsValidDottedQuad(ReadTextField(address.text)));
    return 0;
}
