// libFuzzer target: the Wi-Fi record decoders over the input (Wi-Fi block,
// then network block; the status record from the start), then the encoders
// on what was decoded.
#include <cstdint>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"

using namespace q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CountryChannelDb absent;
    WifiConfigRecord record;
    NetworkSettingsRecord net;
    const size_t netOffset = size >= kWifiConfigBlockSize ? kWifiConfigBlockSize : size;
    DecodeWifiNetConfig(data, size, data + netOffset, size - netOffset, record, net, absent);
    DecodeWifiConfig(data, size, record, absent);
    WifiLinkStatus status;
    DecodeWifiLinkStatus(data, size, status);
    WifiConfigBlock wifiBlock;
    WifiNetBlock netBlock;
    EncodeWifiNetConfig(record, net, wifiBlock, netBlock);
    DecodeWifiNetConfig(wifiBlock.data(), wifiBlock.size(), netBlock.data(), netBlock.size(), record, net, absent);
    return 0;
}
