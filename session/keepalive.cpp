#include "keepalive.h"

#include <QWebSocket>

KeepAlive::KeepAlive(QWebSocket *webSocket, QObject *parent)
    : QObject(parent)
    , mWebSocket(webSocket)
{
    mPing.setInterval(DefaultPingIntervalMs);
    mSilence.setSingleShot(true);
    connect(&mPing, &QTimer::timeout, this, [this] { mWebSocket->ping(); });
    connect(&mSilence, &QTimer::timeout, this, &KeepAlive::silenceElapsed);
    connect(mWebSocket, &QWebSocket::pong, this, &KeepAlive::signOfLife);
}

void KeepAlive::setIntervals(int pingIntervalMs, int silenceLimitMs)
{
    mPing.setInterval(pingIntervalMs);
    mSilenceLimit = silenceLimitMs;
}

void KeepAlive::start()
{
    mHeld = false;
    mPing.start();
    countSilenceAfresh();
}

void KeepAlive::stop()
{
    mPing.stop();
    mSilence.stop();
}

// Comes with every read and every message, so it only notes the time; the
// timer, set for the whole limit, looks at that time when it fires.
void KeepAlive::signOfLife()
{
    if (mPing.isActive())
        mLastLife.start();
}

void KeepAlive::setHeld(bool held)
{
    mHeld = held;
    if (!held && mPing.isActive())
        countSilenceAfresh();
}

void KeepAlive::countSilenceAfresh()
{
    mLastLife.start();
    mSilence.start(mSilenceLimit);
}

void KeepAlive::silenceElapsed()
{
    if (mHeld) {
        countSilenceAfresh();
        return;
    }
    const qint64 quiet = mLastLife.elapsed();
    if (quiet < mSilenceLimit) {
        mSilence.start(int(mSilenceLimit - quiet));
        return;
    }
    stop();
    emit lost();
}
