#ifndef CLIENTLISTENER_H
#define CLIENTLISTENER_H

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

// Accepts clients' TCP connections as ClientSocket, so their reading can
// be held back later. With a TLS configuration each connection starts the
// server's side of the TLS handshake at once; it is handed on straight
// away, since what reads it sees only the decrypted bytes and so waits for
// the handshake to end.
class ClientListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

    // A configuration with a certificate and its private key turns TLS on
    // for connections accepted from here on; a null one turns it off.
    void setTlsConfiguration(const QSslConfiguration &configuration);
    bool isTls() const { return !mTls.isNull(); }

signals:
    // A connection whose TLS handshake failed (a client that does not speak
    // TLS, or refuses the certificate); it is closed.
    void tlsHandshakeFailed(const QHostAddress &address, quint16 port, const QString &reason);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration mTls;
};

#endif // CLIENTLISTENER_H
