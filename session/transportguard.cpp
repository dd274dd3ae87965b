#include "transportguard.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

TransportGuard::TransportGuard(QWebSocket *webSocket, qint64 maxFrameBytes, QObject *parent)
    : QObject(parent)
    , mWebSocket(webSocket)
    , mMaxFrameBytes(maxFrameBytes)
{
}

// The WebSocket writes and reads through a TCP socket of its own, its child.
// It is asked for several times per message, so the search is kept.
QTcpSocket *TransportGuard::transport() const
{
    if (!mTransport || mTransport->parent() != mWebSocket)
        mTransport = mWebSocket->findChild<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    return mTransport;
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
    // The frames begin right after the handshake, with whatever of them
    // came with it.
    mScanner = WebSocketMessageScanner(mMaxFrameBytes);
    mUnreadAfterReading = 0;
    scanArrived();
    // This runs inside the WebSocket's handling of the handshake, which goes
    // on, in the same call and not on one queued behind this scan, to read
    // every whole frame of what came with it and what has arrived of the
    // next one's header. Bytes may arrive before the queued count of what it
    // left; they are told apart from it by what the frames say it leaves.
    mUnreadAfterReading = mScanner.unreadByFrameReader();
    connect(socket, &QTcpSocket::readyRead, this, &TransportGuard::scanArrived,
            Qt::UniqueConnection);
    connect(socket, &QTcpSocket::readyRead, this, &TransportGuard::bytesArrived,
            Qt::UniqueConnection);
}

// The WebSocket reads on a queued call after each read notification, so
// here the new bytes are still in the socket, behind what it left unread
// last time. Their frame headers are followed; the budget is set once the
// WebSocket has read (a call queued after its own).
void TransportGuard::scanArrived()
{
    QTcpSocket *socket = transport();
    if (!socket)
        return;
    const qint64 unread = socket->bytesAvailable();
    const qint64 fresh = unread - mUnreadAfterReading;
    if (fresh > 0 && !mScanner.failed()) {
        const qint64 unseen = qMin(fresh, mScanner.payloadAhead());
        mScanner.skip(unseen);
        if (fresh > unseen) {
            const QByteArray buffered = socket->peek(unread);
            mScanner.scan(buffered.constData() + (unread - fresh + unseen), fresh - unseen);
        }
    }
    mUnreadAfterReading = unread;
    QMetaObject::invokeMethod(this, &TransportGuard::fitReadBudget, Qt::QueuedConnection);
}

// The WebSocket reads a frame only once all of it is buffered: the socket
// may take the rest of the frame being received and the budget beyond it.
// Changing the buffer size switches reading on, so a pause is left alone.
void TransportGuard::fitReadBudget()
{
    QTcpSocket *socket = transport();
    if (!socket)
        return;
    mUnreadAfterReading = socket->bytesAvailable();
    if (mPaused)
        return;
    if (mScanner.failed()) {
        socket->setReadBufferSize(0);
        return;
    }
    socket->setReadBufferSize(mUnreadAfterReading + mScanner.payloadAhead() + ReadBudgetBytes);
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
    if (!mPaused)
        fitReadBudget();
}
