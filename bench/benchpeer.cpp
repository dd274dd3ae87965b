// The device end of every measured path: a TCP server on 127.0.0.1 that
// echoes, sinks or sends bytes as each connection's first byte asks (see
// benchsocket.h). The demo server opens its connection to an external device
// before the load generator has said anything, so the mode cannot be chosen
// at accept time.
//
//   rurozi-bench-peer MAX_SECONDS
//
// Prints "port N" once listening and serves connections, each in its own
// thread, until killed or until MAX_SECONDS have passed.

#include "benchsocket.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace benchsocket;

namespace {

void echo(int fd)
{
    std::vector<char> buffer(ChunkSize);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return;
        writeFull(fd, buffer.data(), size_t(n));
    }
}

void sink(int fd)
{
    const uint64_t count = readU64(fd);
    const uint64_t rate = readU64(fd);
    std::vector<char> buffer(ChunkSize);
    const double start = monotonicSeconds();
    uint64_t done = 0;
    while (done < count) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), count - done));
        const ssize_t n = read(fd, buffer.data(), want);
        if (n <= 0)
            return;
        done += uint64_t(n);
        pace(start, done, rate);
    }
    writeFull(fd, &ModeAck, 1);
}

void source(int fd)
{
    const uint64_t count = readU64(fd);
    std::vector<char> buffer(ChunkSize, 'x');
    uint64_t done = 0;
    while (done < count) {
        const size_t size = size_t(std::min<uint64_t>(buffer.size(), count - done));
        writeFull(fd, buffer.data(), size);
        done += size;
    }
}

void serve(int fd)
{
    char mode = 0;
    if (readFull(fd, &mode, 1)) {
        if (mode == ModeEcho)
            echo(fd);
        else if (mode == ModeSink)
            sink(fd);
        else if (mode == ModeSource)
            source(fd);
    }
    // Stay until the other side closes, so the relay in between is never
    // the one that sees an early end.
    char rest[4096];
    while (read(fd, rest, sizeof rest) > 0) {
    }
    close(fd);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MAX_SECONDS\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    alarm(unsigned(std::atoi(argv[1])));

    int port = 0;
    const int listener = listenLoopback(&port);
    std::printf("port %d\n", port);
    std::fflush(stdout);

    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            fail("accept");
        configure(fd);
        std::thread(serve, fd).detach();
    }
}
