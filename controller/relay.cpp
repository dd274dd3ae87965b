#include "relay.h"

#include <QTcpSocket>

#include "relaylink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

Relay::Relay(RelayLink *link, QObject *parent)
    : QObject(parent)
    , mLink(link)
    , mServer(this)
    , mServerIpv6(this)
{
    connect(&mServer, &QTcpServer::newConnection, this, &Relay::acceptPo);
    connect(&mServerIpv6, &QTcpServer::newConnection, this, &Relay::acceptPo);
}

// The ПО's socket goes with the listening server; its last disconnection
// must not reach a relay that is half gone.
Relay::~Relay()
{
    mServer.disconnect(this);
    mServerIpv6.disconnect(this);
    if (mPo)
        mPo->disconnect(this);
}

bool Relay::listen(int port, bool localOnly)
{
    mServer.close();
    mServerIpv6.close();
    if (port < 1 || port > 65535)
        return false;
    const quint16 number = static_cast<quint16>(port);
    if (!localOnly)
        return mServer.listen(QHostAddress::Any, number);
    if (!mServer.listen(QHostAddress::LocalHost, number))
        return false;
    if (listenOnIpv6Loopback(number))
        return true;
    mServer.close();
    return false;
}

// A system without IPv6 has no ::1 to listen on, and no ПО can come from
// there either, so 127.0.0.1 alone is enough; any other failure (another
// program holding [::1]:port) closes the port, as on a single address.
bool Relay::listenOnIpv6Loopback(quint16 port)
{
    if (mServerIpv6.listen(QHostAddress::LocalHostIPv6, port))
        return true;
    const QAbstractSocket::SocketError error = mServerIpv6.serverError();
    return error == QAbstractSocket::UnsupportedSocketOperationError
           || error == QAbstractSocket::SocketAddressNotAvailableError;
}

QList<QHostAddress> Relay::listeningAddresses() const
{
    QList<QHostAddress> addresses;
    if (mServer.isListening())
        addresses << mServer.serverAddress();
    if (mServerIpv6.isListening())
        addresses << mServerIpv6.serverAddress();
    return addresses;
}

void Relay::close()
{
    dropPo();
    mServer.close();
    mServerIpv6.close();
}

void Relay::dropPo()
{
    releasePo();
}

qint64 Relay::poBytesToWrite() const
{
    return mPo ? mPo->bytesToWrite() : 0;
}

// Each chunk is written and flushed at once, so the ПО sees the device's
// bytes without waiting for the event loop. The flush can find the ПО gone
// and report its disconnection from inside, which releases the socket: from
// then on it is not touched again.
void Relay::deliverToPo(const QByteArray &data)
{
    QTcpSocket *po = mPo;
    if (!po)
        return;
    po->write(data);
    po->flush();
    if (po != mPo)
        return;
    emit deliveredToPo();
    if (!mLinkReceivePaused && mPo && mPo->bytesToWrite() > PoHighWater)
        setLinkReceivePaused(true);
}

// Qt does not report further writes made inside this notification, so the
// next chunk is read once it has returned.
void Relay::linkWritten()
{
    if (mPoReadPaused && mLink->bytesToSend() < SendHighWater) {
        mPoReadPaused = false;
        QMetaObject::invokeMethod(this, &Relay::resumeFromPo, Qt::QueuedConnection);
    }
}

// One ПО at a time, whichever address it came to: a newcomer is closed at
// once and the first keeps the relay. Settling the first forwards what it
// last sent, and that send can end the whole session from inside and close
// the port: then nobody takes the newcomer either.
void Relay::acceptPo()
{
    for (QTcpServer *server : { &mServer, &mServerIpv6 }) {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            if (mPo)
                settlePo();
            if (mPo || !mServer.isListening())
                socket->deleteLater();
            else
                takePo(socket);
        }
    }
}

// A ПО that closes and at once connects again: its close may wait unread
// behind the new connection. The socket is asked once, without waiting,
// whether its end has come; reading takes whatever it sent before, which is
// forwarded as usual, and may report the end from inside.
void Relay::settlePo()
{
    if (mPo->state() == QAbstractSocket::ConnectedState)
        mPo->waitForReadyRead(0);
    if (mPo && (mPo->state() != QAbstractSocket::ConnectedState || connectionEnded(mPo))) {
        releasePo();
        emit poDisconnected();
    }
}

// What the connection itself says, whatever Qt has read of it: a reset or
// an end from the ПО leaves it out of the established state. Qt does not
// read a socket that is held back or whose buffer is full, and would not
// notice either.
bool Relay::connectionEnded(const QTcpSocket *socket)
{
    tcp_info info {};
    socklen_t size = sizeof info;
    if (::getsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state != TCP_ESTABLISHED;
}

void Relay::takePo(QTcpSocket *socket)
{
    mPo = socket;
    socket->setReadBufferSize(PoReadBufferSize);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket != mPo)
            return;
        releasePo();
        emit poDisconnected();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket == mPo)
            forwardFromPo();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, &Relay::poWritten);
    emit poConnected();
}

// Everything buffered goes to the device as one chunk, unframed and
// uninspected, unless the session still has too much to send: then the
// chunk waits in the socket until that has drained.
void Relay::forwardFromPo()
{
    if (mLink->bytesToSend() >= SendHighWater) {
        mPoReadPaused = true;
        return;
    }
    // Exactly what is buffered: readAll() would first take a 16 KiB block
    // and shrink it for every few bytes the ПО sends.
    QTcpSocket *po = mPo;
    mLink->sendToDevice(po->read(po->bytesAvailable()));
    // The send can find the server gone and end the session, and the
    // relay's ПО with it, from inside: nothing was forwarded then.
    if (po == mPo)
        emit forwardedFromPo();
}

void Relay::resumeFromPo()
{
    if (mPo && mPo->bytesAvailable() > 0)
        forwardFromPo();
}

// The ПО has read some of what waits for it; below the mark the device's
// data flows again.
void Relay::poWritten()
{
    if (mLinkReceivePaused && (!mPo || mPo->bytesToWrite() < PoHighWater))
        setLinkReceivePaused(false);
}

// A dropped ПО must not report its own disconnection later, when a new one
// may already hold the relay.
void Relay::releasePo()
{
    mPoReadPaused = false;
    setLinkReceivePaused(false);
    if (!mPo)
        return;
    QTcpSocket *socket = mPo;
    mPo = nullptr;
    socket->disconnect(this);
    socket->deleteLater();
}

void Relay::setLinkReceivePaused(bool paused)
{
    if (mLinkReceivePaused == paused)
        return;
    mLinkReceivePaused = paused;
    mLink->setReceivingPaused(paused);
}
