#include "clientsocket.h"

namespace {

// Two bytes, eight of extended length and four of masking key.
constexpr qint64 MaxFrameHeaderBytes = 14;

} // namespace

ClientSocket::ClientSocket(QObject *parent)
    : QSslSocket(parent)
{
    // Connected before anyone else can connect, so this runs first.
    connect(this, &QSslSocket::readyRead, &mWatcher, [this]() { bytesArrived(); });
    // QWebSocket hears of written bytes through encryptedBytesWritten() from
    // any QSslSocket, which a plain one never emits.
    connect(this, &QSslSocket::bytesWritten, &mWatcher, [this](qint64 bytes) {
        if (mode() == UnencryptedMode)
            emit encryptedBytesWritten(bytes);
    });
    setReadBufferSize(HandshakeBytes);
}

void ClientSocket::startMessages(qint64 maxMessageBytes)
{
    mScanner = WebSocketMessageScanner(maxMessageBytes);
    mMessages = true;
    mLastUnread = 0;
    bytesArrived();
}

void ClientSocket::setHeld(bool held)
{
    if (held == mHeld)
        return;
    mHeld = held;
    limitReading();
    // Messages that came in while held wait in the buffer; the reader hears
    // of them once the caller's own notifications have returned.
    if (!held)
        QMetaObject::invokeMethod(&mWatcher, [this]() {
            if (!mHeld && bytesAvailable() > 0)
                emit readyRead();
        }, Qt::QueuedConnection);
}

qint64 ClientSocket::bytesAvailable() const
{
    const qint64 unread = QSslSocket::bytesAvailable();
    if (!mMessages)
        return unread;
    // The reader has taken bytes: once it is done, there is room to read
    // again.
    if (unread < mLastUnread && !mTakenNoticed) {
        mTakenNoticed = true;
        QMetaObject::invokeMethod(const_cast<QObject *>(&mWatcher),
                                  [this]() { const_cast<ClientSocket *>(this)->bytesTaken(); },
                                  Qt::QueuedConnection);
    }
    mLastUnread = unread;
    if (mHeld)
        return 0;
    return qMax<qint64>(0, unread - (mScanner.scanned() - mScanner.wholeMessagesEnd()));
}

qint64 ClientSocket::bytesToWrite() const
{
    if (mode() == UnencryptedMode)
        return QSslSocket::bytesToWrite();
    return QSslSocket::bytesToWrite() + encryptedBytesToWrite();
}

void ClientSocket::bytesArrived()
{
    if (!mMessages || mScanner.failed())
        return;
    const qint64 unread = QSslSocket::bytesAvailable();
    const qint64 fresh = unread - mLastUnread;
    mLastUnread = unread;
    if (fresh <= 0)
        return;
    emit bytesReceived();
    const qint64 unseen = qMin(fresh, mScanner.payloadAhead());
    mScanner.skip(unseen);
    if (fresh > unseen) {
        const QByteArray buffered = peek(unread);
        mScanner.scan(buffered.constData() + (unread - fresh + unseen), fresh - unseen);
    }
    if (mScanner.failed()) {
        emit messageTooLarge();
        return;
    }
    limitReading();
}

void ClientSocket::bytesTaken()
{
    mTakenNoticed = false;
    limitReading();
}

// QAbstractSocket stops reading once its buffer holds the read buffer size
// and starts again only when the size is set anew, so it is set afresh
// every time: through 0, which does not read anything by itself.
void ClientSocket::limitReading()
{
    const qint64 unread = QSslSocket::bytesAvailable();
    qint64 limit = qMax<qint64>(unread, 1);
    if (!mHeld) {
        const qint64 begun = mScanner.scanned() - mScanner.wholeMessagesEnd();
        limit = qMax(ReadAheadBytes, begun + mScanner.payloadAhead() + MaxFrameHeaderBytes);
    }
    setReadBufferSize(0);
    setReadBufferSize(limit);
}
