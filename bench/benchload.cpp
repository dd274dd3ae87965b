// The ПО end of every measured path: a TCP client that talks to
// rurozi-bench-peer through whatever sits in between and prints one JSON
// line with what it measured and its own CPU time.
//
//   rurozi-bench-load latency HOST PORT COUNT SIZE WARMUP
//       WARMUP untimed, then COUNT timed request/response exchanges of SIZE
//       bytes, one at a time; p50/p99/mean/max in microseconds.
//   rurozi-bench-load bulk HOST PORT BYTES CHUNK SINK_RATE
//       BYTES in writes of CHUNK to a sink reading at SINK_RATE bytes per
//       second (0: as fast as it can); timed from the first write to the
//       sink's acknowledgement of the last byte.
//   rurozi-bench-load pull HOST PORT BYTES CHUNK READ_RATE
//       BYTES sent by the peer, read here in CHUNK reads at READ_RATE bytes
//       per second (0: as fast as possible); timed to the last byte.

#include "benchsocket.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace benchsocket;

namespace {

double percentile(std::vector<double> sorted, double fraction)
{
    const size_t index = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
    return sorted[index];
}

int latency(int fd, int count, int size, int warmup)
{
    writeFull(fd, &ModeEcho, 1);
    std::vector<char> request(size_t(size), 'q');
    std::vector<char> response(request.size());
    std::vector<double> micros;
    micros.reserve(size_t(count));
    for (int i = 0; i < warmup + count; ++i) {
        request[0] = char(i);
        const double start = monotonicSeconds();
        writeFull(fd, request.data(), request.size());
        if (!readFull(fd, response.data(), response.size()))
            fail("echo closed");
        const double elapsed = monotonicSeconds() - start;
        if (response != request) {
            std::fprintf(stderr, "exchange %d came back altered\n", i);
            return 1;
        }
        if (i >= warmup)
            micros.push_back(elapsed * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double m : micros)
        sum += m;
    std::printf("{\"p50_us\": %.2f, \"p99_us\": %.2f, \"mean_us\": %.2f, \"max_us\": %.2f, "
                "\"cpu_s\": %.4f}\n",
                percentile(micros, 0.50), percentile(micros, 0.99), sum / double(micros.size()),
                micros.back(), processCpuSeconds());
    return 0;
}

int bulk(int fd, uint64_t bytes, size_t chunk, uint64_t sinkRate)
{
    writeFull(fd, &ModeSink, 1);
    writeU64(fd, bytes);
    writeU64(fd, sinkRate);
    std::vector<char> buffer(chunk, 'b');
    const double start = monotonicSeconds();
    uint64_t done = 0;
    while (done < bytes) {
        const size_t size = size_t(std::min<uint64_t>(chunk, bytes - done));
        writeFull(fd, buffer.data(), size);
        done += size;
    }
    const double written = monotonicSeconds() - start;
    char ack = 0;
    if (!readFull(fd, &ack, 1) || ack != ModeAck) {
        std::fprintf(stderr, "no acknowledgement from the sink\n");
        return 1;
    }
    const double seconds = monotonicSeconds() - start;
    std::printf("{\"seconds\": %.4f, \"written_s\": %.4f, \"mb_per_s\": %.2f, \"cpu_s\": %.4f}\n",
                seconds, written, double(bytes) / seconds / 1e6, processCpuSeconds());
    return 0;
}

int pull(int fd, uint64_t bytes, size_t chunk, uint64_t readRate)
{
    writeFull(fd, &ModeSource, 1);
    writeU64(fd, bytes);
    std::vector<char> buffer(chunk);
    const double start = monotonicSeconds();
    uint64_t done = 0;
    while (done < bytes) {
        const size_t want = size_t(std::min<uint64_t>(chunk, bytes - done));
        const ssize_t n = read(fd, buffer.data(), want);
        if (n <= 0)
            fail("source closed early");
        done += uint64_t(n);
        pace(start, done, readRate);
    }
    const double seconds = monotonicSeconds() - start;
    std::printf("{\"seconds\": %.4f, \"mb_per_s\": %.2f, \"cpu_s\": %.4f}\n", seconds,
                double(bytes) / seconds / 1e6, processCpuSeconds());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s latency|bulk|pull HOST PORT N SIZE WARMUP|RATE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int fd = connectTo(argv[2], std::atoi(argv[3]));
    const uint64_t n = std::strtoull(argv[4], nullptr, 10);
    const uint64_t size = std::strtoull(argv[5], nullptr, 10);
    const uint64_t last = std::strtoull(argv[6], nullptr, 10);
    int result = 2;
    if (mode == "latency")
        result = latency(fd, int(n), int(size), int(last));
    else if (mode == "bulk")
        result = bulk(fd, n, size_t(size), last);
    else if (mode == "pull")
        result = pull(fd, n, size_t(size), last);
    close(fd);
    return result;
}
