#ifndef BENCHSOCKET_H
#define BENCHSOCKET_H

// Plain blocking loopback sockets shared by the load generator and the peer.
// They sit outside Qt on purpose: the two ends of a measured path should cost
// as little as possible, so what the figures show is the path in between.

#include <cstddef>
#include <cstdint>
#include <string>

namespace benchsocket {

// The first byte a load generator sends on a connection tells the peer what
// to do with it; the numbers after it are 64-bit, in host byte order (both
// ends run on the same machine).
constexpr char ModeEcho = 'E';   // send every byte back
constexpr char ModeSink = 'S';   // u64 count, u64 bytes per second (0: no limit); read, then ModeAck
constexpr char ModeSource = 'R'; // u64 count; send that many bytes
constexpr char ModeAck = 'K';

constexpr size_t ChunkSize = 64 * 1024;

// Every blocking call gives up after this long, so no end of a broken path
// waits for ever.
constexpr int IoTimeoutSeconds = 60;

[[noreturn]] void fail(const std::string &what);

double monotonicSeconds();
// User plus system CPU time of the calling process.
double processCpuSeconds();

void configure(int fd);
int connectTo(const char *host, int port);
// Listens on 127.0.0.1 with a port the system picks; the port is returned.
int listenLoopback(int *port);

bool readFull(int fd, void *data, size_t size);
void writeFull(int fd, const void *data, size_t size);
uint64_t readU64(int fd);
void writeU64(int fd, uint64_t value);

// Sleeps as long as it takes for done bytes since start to stay at or below
// bytesPerSecond; 0 means no limit.
void pace(double start, uint64_t done, uint64_t bytesPerSecond);

} // namespace benchsocket

#endif // BENCHSOCKET_H
