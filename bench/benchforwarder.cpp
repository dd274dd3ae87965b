// The near end of the bridge path: what a bare Qt program does to carry a
// TCP connection over a WebSocket, to set the client's figures against.
//
//   rurozi-bench-forwarder WS_URL MAX_SECONDS
//
// Listens on 127.0.0.1 with a port the system picks, prints "port N", and
// takes one TCP connection at a time: for each it opens a WebSocket to
// WS_URL and joins the two (websocketpipe.h). Ends when killed or after
// MAX_SECONDS.

#include "websocketpipe.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

class Forwarder
{
public:
    explicit Forwarder(const QUrl &url)
        : mUrl(url)
    {
        // A second connection waits in the server until the first is done.
        mServer.setMaxPendingConnections(1);
        QObject::connect(&mServer, &QTcpServer::newConnection, [this] { takeNext(); });
    }

    int listen()
    {
        if (!mServer.listen(QHostAddress::LocalHost, 0))
            return -1;
        return mServer.serverPort();
    }

private:
    void takeNext()
    {
        if (mPipe || !mServer.hasPendingConnections())
            return;
        auto *webSocket = new QWebSocket;
        mPipe = new WebSocketPipe(mServer.nextPendingConnection(), webSocket);
        QObject::connect(mPipe, &WebSocketPipe::finished, [this] {
            mPipe->deleteLater();
            mPipe = nullptr;
            takeNext();
        });
        webSocket->open(mUrl);
    }

    QUrl mUrl;
    QTcpServer mServer;
    WebSocketPipe *mPipe = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WS_URL MAX_SECONDS\n", argv[0]);
        return 2;
    }
    alarm(unsigned(std::atoi(argv[2])));

    Forwarder forwarder{QUrl(QString::fromLocal8Bit(argv[1]))};
    const int port = forwarder.listen();
    if (port < 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("port %d\n", port);
    std::fflush(stdout);
    return app.exec();
}
