#ifndef SERVERTLS_H
#define SERVERTLS_H

#include <QSslConfiguration>
#include <QString>

// The server's TLS configuration from a PEM certificate file (the server's
// certificate, then any intermediate ones) and a PEM private key file
// without a passphrase. Everything that would only fail at a client's
// first connection is found here, before the server listens: a file that
// cannot be read, one without a PEM certificate or key, and a key that
// does not belong to the certificate.
class ServerTls
{
public:
    // The configuration, or a null one with the reason in error; the
    // reason names the option and the file.
    static QSslConfiguration load(const QString &certificatePath, const QString &keyPath, QString *error);

private:
    // Whether a TLS server could start with the configuration, tried on a
    // loopback connection to itself; the reason when it could not.
    static bool canServe(const QSslConfiguration &configuration, QString *error);
};

#endif // SERVERTLS_H
