// The kernel's netlink answers as the host network probe reads them: one
// received datagram walked message by message (the answers to one sequence
// number, the end of a dump, an error answer), each answer's attributes
// walked, and the three nl80211 answers read (the family id, the interface's
// SSID, the station's signal).
//
// Input: a sequence number (4 bytes, little-endian; fewer make 0), then the
// datagram's bytes.
//
// Properties: nothing is read outside the datagram (the sanitizers); every
// answer and attribute handed on lies inside it; an ended exchange has 0 or
// a positive errno value; an SSID has at most 32 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "platform/linuxnet/Netlink.h"
#include "platform/linuxnet/Nl80211Answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t sequence = 0;
    const size_t head = size < sizeof sequence ? size : sizeof sequence;
    std::memcpy(&sequence, data, head);
    const uint8_t* datagram = data + head;
    const size_t total = size - head;
    const uint8_t* end = datagram + total;

    int result = -1;
    const bool ended = platform::netlink::ReadDatagram(
        datagram, total, sequence,
        [&](const uint8_t* payload, size_t length) {
            FUZZ_CHECK(payload >= datagram && payload <= end && length <= static_cast<size_t>(end - payload));
            // A generic netlink answer: a 4-byte header, then attributes.
            const uint8_t* attrs = length >= 4 ? payload + 4 : payload;
            const size_t attrLength = length >= 4 ? length - 4 : 0;
            platform::netlink::ForEachAttr(attrs, attrLength, [&](uint16_t, const uint8_t* value, size_t valueLength) {
                FUZZ_CHECK(value >= attrs && valueLength <= static_cast<size_t>(attrs + attrLength - value));
            });
            std::string ssid;
            if (platform::nl80211::ReadInterfaceSsid(attrs, attrLength, ssid)) FUZZ_CHECK(ssid.size() <= 32);
            int32_t dbm = 0;
            static_cast<void>(platform::nl80211::ReadStationSignal(attrs, attrLength, dbm));
            static_cast<void>(platform::nl80211::ReadFamilyId(attrs, attrLength));
        },
        result);
    if (ended) FUZZ_CHECK(result >= 0);
    return 0;
}
