#ifndef CERTIFICATETRUST_H
#define CERTIFICATETRUST_H

#include <QObject>
#include <QString>

#include "certificateinfo.h"
#include "serveritem.h"

class LoginUser;
class ServerDirectory;

// Trust on first use for secure servers. Before each connection it gives
// the session the entry's transport (wss:// or ws://, the certificate the
// user trusts). When the session refuses a certificate that does not
// verify, a server of the directory asks the user once, through the
// properties the window's dialog shows: «Доверять» stores the certificate's
// fingerprint with the entry and connects again, «Отмена» leaves the user
// on the server list. The start from arguments never asks: it accepts only
// a certificate that verifies or the one stored for that address and port,
// and reports any other as a failure.
class CertificateTrust : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool asking READ asking NOTIFY changed)
    Q_PROPERTY(QString serverName READ serverName NOTIFY changed)
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)
    Q_PROPERTY(QString issuer READ issuer NOTIFY changed)
    Q_PROPERTY(QString validFrom READ validFrom NOTIFY changed)
    Q_PROPERTY(QString validTo READ validTo NOTIFY changed)
    Q_PROPERTY(QString validity READ validity NOTIFY changed)
    Q_PROPERTY(QString reason READ reason NOTIFY changed)
    Q_PROPERTY(QString question READ question CONSTANT)

public:
    CertificateTrust(ServerDirectory *directory, LoginUser *session, QObject *parent = nullptr);

    // Sets the session's transport for this server. interactive: the server
    // is the directory's entry server.id and the user may be asked;
    // otherwise (the start from arguments) the certificate trusted for the
    // entry with the same address and port, if any, is the one accepted.
    void prepare(const ServerItem &server, bool interactive);

    bool asking() const { return mAsking; }
    QString serverName() const { return mServerName; }
    // The warning above the question when the server shows another
    // certificate than the one trusted before, else "".
    QString warning() const;
    // Hex pairs joined with colons.
    QString fingerprint() const { return CertificateInfo::grouped(mCertificate.fingerprint()); }
    QString subject() const { return mCertificate.subject(); }
    QString issuer() const { return mCertificate.issuer(); }
    QString validFrom() const { return CertificateInfo::shownTime(mCertificate.validFrom()); }
    QString validTo() const { return CertificateInfo::shownTime(mCertificate.validTo()); }
    // Whether the certificate is outside its validity, else "".
    QString validity() const;
    QString reason() const { return mCertificate.reason(); }
    QString question() const { return QStringLiteral("Доверять этому сертификату для этого сервера?"); }

public slots:
    // «Доверять»: stores the fingerprint with the entry and connects again.
    void trust();
    // «Отмена»: the user stays on the server list.
    void cancel();

signals:
    void changed();
    // The session is to connect again, now trusting the certificate.
    void reconnect();
    void failure(const QString &text);

private:
    void refused(const CertificateInfo &certificate);
    void stopAsking();

    ServerDirectory *mDirectory;
    LoginUser *mSession;
    ServerItem mServer;
    bool mInteractive = false;
    bool mAsking = false;
    QString mServerName;
    CertificateInfo mCertificate;
};

#endif // CERTIFICATETRUST_H
