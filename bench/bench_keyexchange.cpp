// The client's half of the key exchange: modPowBytes of a 32-byte session
// key with block size 4, for the exponents a server may send, under a
// modulus below 2^20 (the block layout keeps only 20 bits of each value).
//
// Keys come from generateKey(), as in a real login, cycling through a pool
// so repeated bytes within a key occur as often as they really do. Calls
// are timed in batches (one call can be shorter than the clock's overhead);
// the median batch divided by its size is the figure. Prints one JSON line.

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bytefunctions.h"

namespace {

constexpr quint32 Modulus = 1009u * 1013u; // 1 022 117 < 2^20
constexpr int KeyPool = 64;
constexpr int Batch = 16;
constexpr int Batches = 1500;

double medianNanosPerCall(int exponent, const QVector<QByteArray> &keys)
{
    using Clock = std::chrono::steady_clock;
    QVector<double> perCall;
    perCall.reserve(Batches);
    int next = 0;
    // Summing the output sizes keeps the calls from being dropped as unused.
    volatile int sink = 0;
    for (int b = 0; b < Batches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < Batch; ++i) {
            sink = sink + modPowBytes(keys.at(next), exponent, Modulus, 4).size();
            next = (next + 1) % keys.size();
        }
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        perCall.append(elapsed.count() / Batch);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall.at(perCall.size() / 2);
}

} // namespace

int main()
{
    QVector<QByteArray> keys;
    for (int i = 0; i < KeyPool; ++i)
        keys.append(generateKey());

    struct Case
    {
        const char *name;
        int exponent;
    };
    const Case cases[] = { { "3", 3 }, { "65537", 65537 }, { "2^31-1", 2147483647 }, { "-1", -1 } };

    std::printf("{\"modulus\": %u, \"key_bytes\": 32, \"calls\": %d, \"median_us\": {", Modulus,
                Batch * Batches);
    bool first = true;
    for (const Case &c : cases) {
        medianNanosPerCall(c.exponent, keys); // warm the caches and the clock
        std::printf("%s\"%s\": %.3f", first ? "" : ", ", c.name,
                    medianNanosPerCall(c.exponent, keys) / 1000.0);
        first = false;
    }
    std::printf("}}\n");
    return 0;
}
