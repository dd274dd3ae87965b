#include "clientsocket.h"

#include <QSslSocket>

#include <type_traits>

namespace {

// Two bytes, eight of extended length and four of masking key.
constexpr qint64 MaxFrameHeaderBytes = 14;

// The client's socket: what it offers its reader is what its ClientSocket
// lets through.
template <class Base>
class HeldSocket : public Base
{
public:
    explicit HeldSocket(QObject *parent)
        : Base(parent)
    {
    }

    void attach(ClientSocket *gate) { mGate = gate; }

    qint64 bytesAvailable() const override { return mGate ? mGate->offered() : Base::bytesAvailable(); }
    qint64 rawBytesAvailable() const { return Base::bytesAvailable(); }

    // Over TLS, what waits to be encrypted and what waits, encrypted, for
    // the network: the server's bound on what waits for a client counts
    // both.
    qint64 bytesToWrite() const override
    {
        if constexpr (std::is_same_v<Base, QSslSocket>) {
            if (this->mode() != QSslSocket::UnencryptedMode)
                return Base::bytesToWrite() + this->encryptedBytesToWrite();
        }
        return Base::bytesToWrite();
    }

private:
    ClientSocket *mGate = nullptr;
};

} // namespace

QTcpSocket *ClientSocket::create(bool tls, QObject *parent)
{
    const auto make = [](auto *socket) {
        auto *gate = new ClientSocket(socket, [socket]() { return socket->rawBytesAvailable(); });
        socket->attach(gate);
        return static_cast<QTcpSocket *>(socket);
    };
    if (tls)
        return make(new HeldSocket<QSslSocket>(parent));
    return make(new HeldSocket<QTcpSocket>(parent));
}

ClientSocket *ClientSocket::of(QTcpSocket *socket)
{
    return socket ? socket->findChild<ClientSocket *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

ClientSocket::ClientSocket(QTcpSocket *socket, std::function<qint64()> unread)
    : QObject(socket)
    , mSocket(socket)
    , mUnread(std::move(unread))
{
    // Connected before anyone else can connect, so this runs first; to this
    // object, since the WebSocket cuts every connection from its socket to
    // the socket itself.
    connect(socket, &QTcpSocket::readyRead, this, &ClientSocket::bytesArrived);
    socket->setReadBufferSize(HandshakeBytes);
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
        QMetaObject::invokeMethod(this, [this]() {
            if (!mHeld && mSocket->bytesAvailable() > 0)
                emit mSocket->readyRead();
        }, Qt::QueuedConnection);
}

qint64 ClientSocket::offered() const
{
    const qint64 unread = mUnread();
    if (!mMessages)
        return unread;
    // The reader has taken bytes: once it is done, there is room to read
    // again.
    if (unread < mLastUnread && !mTakenNoticed) {
        mTakenNoticed = true;
        QMetaObject::invokeMethod(const_cast<ClientSocket *>(this),
                                  [this]() { const_cast<ClientSocket *>(this)->bytesTaken(); },
                                  Qt::QueuedConnection);
    }
    mLastUnread = unread;
    if (mHeld)
        return 0;
    return qMax<qint64>(0, unread - (mScanner.scanned() - mScanner.wholeMessagesEnd()));
}

void ClientSocket::bytesArrived()
{
    if (!mMessages || mScanner.failed())
        return;
    const qint64 unread = mUnread();
    const qint64 fresh = unread - mLastUnread;
    mLastUnread = unread;
    if (fresh <= 0)
        return;
    emit bytesReceived();
    const qint64 unseen = qMin(fresh, mScanner.payloadAhead());
    mScanner.skip(unseen);
    if (fresh > unseen) {
        const QByteArray buffered = mSocket->peek(unread);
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
    const qint64 unread = mUnread();
    qint64 limit = qMax<qint64>(unread, 1);
    if (!mHeld) {
        const qint64 begun = mScanner.scanned() - mScanner.wholeMessagesEnd();
        limit = qMax(ReadAheadBytes, begun + mScanner.payloadAhead() + MaxFrameHeaderBytes);
    }
    mSocket->setReadBufferSize(0);
    mSocket->setReadBufferSize(limit);
}
