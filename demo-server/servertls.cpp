#include "servertls.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include "clientlistener.h"

namespace {

// Loopback connections answer at once; this only bounds a machine in
// trouble.
constexpr int LoopbackWaitMs = 5000;
// Far more than a certificate chain or a key takes; a pipe or a device
// named by mistake is refused instead of read for ever.
constexpr qint64 MaxFileBytes = 1024 * 1024;

bool readFile(const QString &option, const QString &path, QByteArray *bytes, QString *error)
{
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || info.size() > MaxFileBytes)) {
        *error = QStringLiteral("%1: cannot read %2: not a plain file of at most 1 MiB").arg(option, path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read %2: %3").arg(option, path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

} // namespace

QSslConfiguration ServerTls::load(const QString &certificatePath, const QString &keyPath, QString *error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS is not available: OpenSSL %1 could not be loaded")
                     .arg(QSslSocket::sslLibraryBuildVersionString());
        return {};
    }
    QByteArray certificateBytes;
    QByteArray keyBytes;
    if (!readFile(QStringLiteral("--tls-cert"), certificatePath, &certificateBytes, error)
        || !readFile(QStringLiteral("--tls-key"), keyPath, &keyBytes, error))
        return {};
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateBytes, QSsl::Pem);
    if (chain.isEmpty() || chain.constFirst().isNull()) {
        *error = QStringLiteral("--tls-cert: no PEM certificate in %1").arg(certificatePath);
        return {};
    }
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyBytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("--tls-key: no PEM private key (RSA, EC or DSA, without a passphrase) in %1")
                     .arg(keyPath);
        return {};
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    QString reason;
    if (!canServe(configuration, &reason)) {
        *error = QStringLiteral("--tls-key: the key in %1 does not fit the certificate in %2: %3")
                     .arg(keyPath, certificatePath, reason);
        return {};
    }
    return configuration;
}

// Qt checks the key against the certificate only when a connection starts
// encrypting, so the listener the server uses takes one connection from
// itself: the server's side is set up as it accepts, before any handshake.
bool ServerTls::canServe(const QSslConfiguration &configuration, QString *error)
{
    ClientListener listener;
    listener.setTlsConfiguration(configuration);
    bool failed = false;
    QObject::connect(&listener, &ClientListener::tlsHandshakeFailed, &listener,
                     [&](const QHostAddress &, quint16, const QString &reason) {
                         failed = true;
                         *error = reason;
                     });
    QTcpSocket client;
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        *error = QStringLiteral("cannot check it on loopback: %1").arg(listener.errorString());
        return false;
    }
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    if (!client.waitForConnected(LoopbackWaitMs) || !listener.waitForNewConnection(LoopbackWaitMs)) {
        *error = QStringLiteral("cannot check it on loopback: %1").arg(client.errorString());
        return false;
    }
    return !failed;
}
