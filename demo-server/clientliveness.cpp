#include "clientliveness.h"

#include <QWebSocket>

ClientLiveness::ClientLiveness(QWebSocket *socket, int pingIntervalMs, int silenceLimitMs, QObject *parent)
    : QObject(parent)
    , mSocket(socket)
    , mSilenceLimitMs(silenceLimitMs)
{
    mPingTimer.setInterval(pingIntervalMs);
    connect(&mPingTimer, &QTimer::timeout, this, [this]() { mSocket->ping(); });
    mSilenceTimer.setSingleShot(true);
    connect(&mSilenceTimer, &QTimer::timeout, this, &ClientLiveness::checkSilence);
    connect(socket, &QWebSocket::pong, this, &ClientLiveness::signOfLife);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &ClientLiveness::signOfLife);
    connect(socket, &QWebSocket::textMessageReceived, this, &ClientLiveness::signOfLife);
    // A client that reads slowly may take longer than the limit to get to
    // a ping behind the data waiting for it. While bytes still wait after a
    // write, the network had filled up and the client has since taken some:
    // it is alive. (A write with nothing left waiting proves nothing: the
    // network takes a few megabytes even for a peer that has gone.)
    connect(socket, &QWebSocket::bytesWritten, this, [this]() {
        if (mSocket->bytesToWrite() > 0)
            signOfLife();
    });
}

void ClientLiveness::start()
{
    mSinceSign.start();
    mPingTimer.start();
    mSilenceTimer.start(mSilenceLimitMs);
}

void ClientLiveness::setSuspended(bool suspended)
{
    mSuspended = suspended;
    if (!suspended)
        mSinceSign.restart();
}

// Noting the time is all a message costs; the silence timer looks at it
// when it fires instead of being started again for every message.
void ClientLiveness::signOfLife()
{
    mSinceSign.restart();
}

void ClientLiveness::checkSilence()
{
    if (mSuspended)
        mSinceSign.restart();
    const qint64 silentFor = mSinceSign.elapsed();
    if (silentFor >= mSilenceLimitMs) {
        mPingTimer.stop();
        emit silent();
        return;
    }
    mSilenceTimer.start(static_cast<int>(mSilenceLimitMs - silentFor));
}
