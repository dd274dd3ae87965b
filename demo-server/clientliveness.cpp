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
