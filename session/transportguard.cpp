#include "transportguard.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

TransportGuard::TransportGuard(QWebSocket *webSocket, QObject *parent)
    : QObject(parent)
    , mWebSocket(webSocket)
{
}

// The WebSocket writes and reads through a TCP socket of its own, its child.
QTcpSocket *TransportGuard::transport() const
{
    return mWebSocket->findChild<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
}

// The WebSocket's frame reader gives the rest of a half-read frame 5 s to
// arrive and then closes the connection ("Timeout when reading data from
// socket"). Its timer is the only one inside the WebSocket's data
// processor.
QTimer *TransportGuard::frameWaitTimer() const
{
    const QList<QTimer *> timers = mWebSocket->findChildren<QTimer *>();
    for (QTimer *timer : timers) {
        if (timer->parent() && timer->parent()->inherits("QWebSocketDataProcessor"))
            return timer;
    }
    return nullptr;
}

void TransportGuard::attach()
{
    mPaused = false;
    mFrameWaitHeld = false;
    QTcpSocket *socket = transport();
    if (!socket)
        return;
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveWindowBytes);
    connect(socket, &QTcpSocket::readyRead, this, &TransportGuard::bytesArrived,
            Qt::UniqueConnection);
}

qint64 TransportGuard::bytesToWrite() const
{
    const QTcpSocket *socket = transport();
    return socket ? socket->bytesToWrite() : 0;
}

void TransportGuard::setReceivingPaused(bool paused)
{
    mPaused = paused;
    apply();
}

void TransportGuard::reapplyLater()
{
    if (mPaused)
        QMetaObject::invokeMethod(this, &TransportGuard::apply, Qt::QueuedConnection);
}

// A pause can begin in the middle of a frame. While the client itself holds
// reading back, the frame reader's wait for the rest is stopped, so a ПО
// that stops reading for minutes does not end the server session; on resume
// the wait starts again, so a server that really stalls mid-frame is still
// noticed.
void TransportGuard::apply()
{
    const QTcpSocket *socket = transport();
    if (!socket)
        return;
    const QList<QSocketNotifier *> notifiers = socket->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(!mPaused);
    }

    QTimer *frameWait = frameWaitTimer();
    if (!frameWait)
        return;
    if (mPaused && frameWait->isActive()) {
        frameWait->stop();
        mFrameWaitHeld = true;
    } else if (!mPaused && mFrameWaitHeld) {
        mFrameWaitHeld = false;
        frameWait->start();
    }
}
