#ifndef SERVERTRANSPORT_H
#define SERVERTRANSPORT_H

#include <QNetworkProxy>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// How the session reaches its server: ws:// or, for a secure entry, wss://
// with a certificate checked against the system's trust store, which
// certificate the user trusts in place of one that verifies, and which
// proxy the system names for the connection.
class ServerTransport
{
public:
    // trustedFingerprint: the SHA-256 digest (lower-case hex) of a
    // certificate to accept although it does not verify; "" for none.
    void setSecure(bool secure, const QString &trustedFingerprint)
    {
        mSecure = secure;
        mTrustedFingerprint = trustedFingerprint;
    }
    bool isSecure() const { return mSecure; }
    QString trustedFingerprint() const { return mTrustedFingerprint; }

    // "ws://host:port" or "wss://host:port"; invalid when host is empty or
    // not a host name or IP address.
    QUrl url(const QString &host, int port) const;
    // Whether this certificate is the one the user trusts for the server.
    bool isTrusted(const QSslCertificate &peer) const;

    // The system's proxy for a connection to this URL: asked for
    // https://host:port (for wss) or http://host:port (for ws), Qt reads
    // https_proxy or http_proxy and honours no_proxy. NoProxy when none
    // applies, and for a server on a loopback address unless the proxy is
    // on one too. Left to itself, the WebSocket asks the application's proxy
    // factory, which follows the system's settings only when the whole
    // application is switched to them, and never for a loopback address.
    static QNetworkProxy proxyFor(const QUrl &url);

private:
    bool mSecure = false;
    QString mTrustedFingerprint;
};

#endif // SERVERTRANSPORT_H
