/*
 * Blocking IPv4 socket helpers and clocks shared by the bench programs: connecting and listening
 * on loopback, reading and writing whole buffers, 64-bit headers, and pacing to a byte rate.
 * Failed socket, connect, bind, listen, read and write calls end the process through fail, so the
 * only failure a caller sees returned is readFull's false at end of stream. Sockets from
 * connectTo, and those the peer accepts, pass through configure before use.
 */
#include "benchsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace benchsocket {

// Reports errno, so it only says something useful right after a failed system call.
void fail(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

double monotonicSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Small requests must leave at once: Nagle's delay would measure the
// kernel, not the path.
void configure(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // With these timeouts a stalled read or write returns -1 with a non-EINTR errno, which
    // readFull and writeFull turn into an exit instead of a hang.
    const timeval timeout { IoTimeoutSeconds, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

int connectTo(const char *host, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1)
        fail(std::string("bad address ") + host);
    configure(fd);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail(std::string("connect to ") + host + ":" + std::to_string(port));
    return fd;
}

int listenLoopback(int *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port; getsockname reads the chosen one back.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("bind");
    if (listen(fd, 16) != 0)
        fail("listen");
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        fail("getsockname");
    *port = ntohs(address.sin_port);
    return fd;
}

bool readFull(int fd, void *data, size_t size)
{
    auto *bytes = static_cast<char *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, bytes + done, size - done);
        // Zero means the other side closed before size bytes arrived.
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read");
        }
        done += size_t(n);
    }
    return true;
}

void writeFull(int fd, const void *data, size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        done += size_t(n);
    }
}

uint64_t readU64(int fd)
{
    uint64_t value = 0;
    // The value travels as its raw in-memory bytes, the same layout writeU64 sends.
    if (!readFull(fd, &value, sizeof value))
        fail("connection closed in a header");
    return value;
}

void writeU64(int fd, uint64_t value)
{
    writeFull(fd, &value, sizeof value);
}

void pace(double start, uint64_t done, uint64_t bytesPerSecond)
{
    if (bytesPerSecond == 0)
        return;
    // Sleeps until done bytes are on schedule: with start 10.0, rate 1 000 000 and done 250 000,
    // due is 10.25; at 10.1 it sleeps 0.15 s (tv_sec 0, tv_nsec 150 000 000). When already late,
    // it returns at once.
    const double due = start + double(done) / double(bytesPerSecond);
    const double wait = due - monotonicSeconds();
    if (wait <= 0)
        return;
    timespec ts {};
    ts.tv_sec = time_t(wait);
    ts.tv_nsec = long((wait - double(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
}

} // namespace benchsocket
