// The far end of the bridge path: a bare Qt WebSocket server that carries
// each WebSocket on to a TCP connection of its own, the same job the demo
// server does for an external device, to set the demo server's figures
// against.
//
//   rurozi-bench-hop HOST PORT MAX_SECONDS
//
// Listens on 127.0.0.1 with a port the system picks, prints "port N", and
// for every WebSocket client opens a TCP connection to HOST:PORT and joins
// the two (websocketpipe.h). Ends when killed or after MAX_SECONDS.

#include "websocketpipe.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HOST PORT MAX_SECONDS\n", argv[0]);
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const quint16 port = quint16(std::atoi(argv[2]));
    alarm(unsigned(std::atoi(argv[3])));

    QWebSocketServer server(QStringLiteral("rurozi-bench-hop"), QWebSocketServer::NonSecureMode);
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket *webSocket = server.nextPendingConnection()) {
            auto *tcp = new QTcpSocket;
            auto *pipe = new WebSocketPipe(tcp, webSocket, &app);
            QObject::connect(pipe, &WebSocketPipe::finished, pipe, &QObject::deleteLater);
            tcp->connectToHost(host, port);
        }
    });
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("port %d\n", int(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
