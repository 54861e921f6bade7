#include "framework/files/Scrambler.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// 53 printable ASCII characters, shared by every deliverable.
constexpr char kKey[] = "Flat-panel work files, keyed once: II/vt/gain/defect!";
static_assert(sizeof kKey - 1 == kScramblerKeyLength, "the key has 53 characters");

struct ScramblePlan {
    std::vector<uint8_t> stream;  // keystream, one byte per payload byte
    std::vector<uint32_t> order;  // chunk j of the scrambled form is chunk order[j] of the XORed form
    uint32_t chunkLength = 0;
};

ScramblePlan MakePlan(uint32_t length)
{
    constexpr uint32_t K = kScramblerKeyLength;
    const auto key = [](uint32_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(kKey[i])); };

    ScramblePlan plan;
    plan.stream.resize(length);
    uint32_t keySum = 0;
    for (uint32_t i = 0; i < K; ++i)
        keySum += key(i);
    keySum &= 0xFF;

    uint32_t squares = 0; // always the sum of the squares of the last K keystream bytes
    const uint32_t head = std::min(K, length);
    for (uint32_t i = 0; i < head; ++i) {
        const uint8_t s = static_cast<uint8_t>(length / key(i) + i * key(i) + keySum);
        plan.stream[i] = s;
        squares += uint32_t{s} * s;
    }
    for (uint32_t j = 0; j + K < length; ++j) {
        const uint8_t c = static_cast<uint8_t>(squares / 7 + 1);
        plan.stream[K + j] = c;
        squares = squares + uint32_t{c} * c - uint32_t{plan.stream[j]} * plan.stream[j];
    }

    // A length that divides the key length (1 or 53) gives no chunks at all:
    // such a payload is only XORed, which both directions agree on.
    const uint32_t chunks = K % length;
    if (chunks == 0)
        return plan;
    plan.chunkLength = length / chunks;
    plan.order.resize(chunks);
    std::iota(plan.order.begin(), plan.order.end(), 0u);
    std::stable_sort(plan.order.begin(), plan.order.end(),
                     [&](uint32_t a, uint32_t b) { return plan.stream[a] < plan.stream[b]; });
    return plan;
}

} // namespace

void ScramblePayload(const uint8_t* source, uint8_t* destination, int length)
{
    if (length <= 0)
        return;
    const uint32_t L = static_cast<uint32_t>(length);
    const ScramblePlan plan = MakePlan(L);
    std::vector<uint8_t> mixed(L);
    for (uint32_t i = 0; i < L; ++i)
        mixed[i] = source[i] ^ plan.stream[i];
    const uint32_t n = plan.chunkLength;
    const uint32_t chunked = static_cast<uint32_t>(plan.order.size()) * n;
    for (uint32_t j = 0; j < plan.order.size(); ++j)
        std::memcpy(destination + j * n, mixed.data() + plan.order[j] * n, n);
    std::memcpy(destination + chunked, mixed.data() + chunked, L - chunked);
}

void UnscramblePayload(const uint8_t* source, uint8_t* destination, int length)
{
    if (length <= 0)
        return;
    const uint32_t L = static_cast<uint32_t>(length);
    const ScramblePlan plan = MakePlan(L);
    std::vector<uint8_t> mixed(L);
    const uint32_t n = plan.chunkLength;
    const uint32_t chunked = static_cast<uint32_t>(plan.order.size()) * n;
    for (uint32_t j = 0; j < plan.order.size(); ++j)
        std::memcpy(mixed.data() + plan.order[j] * n, source + j * n, n);
    std::memcpy(mixed.data() + chunked, source + chunked, L - chunked);
    for (uint32_t i = 0; i < L; ++i)
        destination[i] = mixed[i] ^ plan.stream[i];
}
