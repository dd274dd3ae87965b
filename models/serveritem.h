#ifndef SERVERITEM_H
#define SERVERITEM_H

#include <QString>

// One configured server of the directory. The port stays text: it is
// compared and stored exactly as typed and turned into a number only when
// connecting.
struct ServerItem
{
    int id = -1;
    bool edit = true;
    QString name;
    QString ip_addr;
    QString tcp_port;
    QString login;
    // Connect with wss:// and check the server's certificate.
    bool secure = false;
    // The SHA-256 digest (lower-case hex) of a certificate the user chose to
    // trust for this server although it does not verify; empty when none.
    QString trustedCertificate;
};

inline bool operator==(const ServerItem &a, const ServerItem &b)
{
    return a.id == b.id && a.edit == b.edit && a.name == b.name && a.ip_addr == b.ip_addr
           && a.tcp_port == b.tcp_port && a.login == b.login && a.secure == b.secure
           && a.trustedCertificate == b.trustedCertificate;
}

inline bool operator!=(const ServerItem &a, const ServerItem &b)
{
    return !(a == b);
}

#endif // SERVERITEM_H
