#include "keepalive.h"

#include <QWebSocket>

KeepAlive::KeepAlive(QWebSocket *webSocket, QObject *parent)
    : QObject(parent)
    , mWebSocket(webSocket)
{
    mPing.setInterval(DefaultPingIntervalMs);
    mSilence.setInterval(DefaultSilenceLimitMs);
    mSilence.setSingleShot(true);
    connect(&mPing, &QTimer::timeout, this, [this] { mWebSocket->ping(); });
    connect(&mSilence, &QTimer::timeout, this, &KeepAlive::silenceElapsed);
    connect(mWebSocket, &QWebSocket::pong, this, &KeepAlive::signOfLife);
}

void KeepAlive::setIntervals(int pingIntervalMs, int silenceLimitMs)
{
    mPing.setInterval(pingIntervalMs);
    mSilence.setInterval(silenceLimitMs);
}

void KeepAlive::start()
{
    mHeld = false;
    mPing.start();
    mSilence.start();
}

void KeepAlive::stop()
{
    mPing.stop();
    mSilence.stop();
}

void KeepAlive::signOfLife()
{
    if (mPing.isActive())
        mSilence.start();
}

void KeepAlive::setHeld(bool held)
{
    mHeld = held;
    if (!held && mPing.isActive())
        mSilence.start();
}

void KeepAlive::silenceElapsed()
{
    if (mHeld) {
        mSilence.start();
        return;
    }
    stop();
    emit lost();
}
