#include "clientlistener.h"

#include "clientsocket.h"

#include <QSslSocket>

void ClientListener::setTlsConfiguration(const QSslConfiguration &configuration)
{
    mTls = configuration;
    if (mTls.isNull())
        return;
    // The server asks clients for no certificate of their own.
    mTls.setPeerVerifyMode(QSslSocket::VerifyNone);
}

void ClientListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = ClientSocket::create(isTls(), this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(mTls);
        // The socket itself closes after a failed handshake; its peer is
        // read now, while it is still known. A peer that merely leaves is
        // not a failed handshake.
        connect(socket, &QAbstractSocket::errorOccurred, this,
                [this, tls, address = socket->peerAddress(),
                 port = socket->peerPort()](QAbstractSocket::SocketError error) {
                    const bool tlsError = error == QAbstractSocket::SslHandshakeFailedError
                        || error == QAbstractSocket::SslInternalError
                        || error == QAbstractSocket::SslInvalidUserDataError;
                    if (tlsError && !tls->isEncrypted())
                        emit tlsHandshakeFailed(address, port, tls->errorString());
                });
        tls->startServerEncryption();
    }
    addPendingConnection(socket);
}
