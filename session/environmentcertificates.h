#ifndef ENVIRONMENTCERTIFICATES_H
#define ENVIRONMENTCERTIFICATES_H

#include <QList>
#include <QSslCertificate>

// The certificates OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR name, which Qt
// does not read by itself: it looks in the system's certificate folders
// only. Added to the default TLS configuration at start, a CA named there
// is trusted as OpenSSL's own tools trust it.
class EnvironmentCertificates
{
public:
    // The PEM certificates of the file SSL_CERT_FILE names and of every
    // file in the folders SSL_CERT_DIR lists (separated by ':'), leaving
    // out the system's own certificate folders, which Qt reads itself.
    static QList<QSslCertificate> load();
    // Adds them to the default configuration next to the system's own CAs;
    // changes nothing when there are none. Must run before the sessions'
    // sockets are made: each takes the default configuration when made.
    // Returns how many were added.
    static int addToDefaultConfiguration();
};

#endif // ENVIRONMENTCERTIFICATES_H
