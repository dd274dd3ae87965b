#ifndef CERTIFICATEINFO_H
#define CERTIFICATEINFO_H

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

// What the user is shown about a server certificate that did not verify:
// its SHA-256 fingerprint, subject, issuer and validity, the reasons it was
// refused in Russian, and whether it differs from the one trusted before.
// It holds texts only, so the controller and the window never need the
// certificate itself.
class CertificateInfo
{
public:
    CertificateInfo() = default;
    // storedFingerprint: the digest trusted for this server before, "" when
    // none.
    CertificateInfo(const QSslCertificate &certificate, const QList<QSslError> &errors,
                    const QString &storedFingerprint);

    // The SHA-256 digest of the certificate's DER form as 64 lower-case hex
    // digits, the form kept in config/Servers.
    static QString fingerprintOf(const QSslCertificate &certificate);
    // "AB:CD:…": upper-case hex pairs joined with colons, as shown.
    static QString grouped(const QString &fingerprint);

    bool isNull() const { return mFingerprint.isEmpty(); }
    QString fingerprint() const { return mFingerprint; }
    QString subject() const { return mSubject; }
    QString issuer() const { return mIssuer; }
    QDateTime validFrom() const { return mValidFrom; }
    QDateTime validTo() const { return mValidTo; }
    // "dd.MM.yyyy hh:mm" in local time.
    static QString shownTime(const QDateTime &time);
    bool expired() const { return mExpired; }
    bool notYetValid() const { return mNotYetValid; }
    // A certificate was trusted for this server before and this is another.
    bool differsFromStored() const { return mDiffersFromStored; }
    // The reasons in Russian, lower case, each once, joined with "; ".
    QString reason() const { return mReasons.join(QStringLiteral("; ")); }
    // Qt's own texts of the errors, for the trace.
    QStringList errorTexts() const { return mErrorTexts; }

private:
    QString mFingerprint;
    QString mSubject;
    QString mIssuer;
    QDateTime mValidFrom;
    QDateTime mValidTo;
    bool mExpired = false;
    bool mNotYetValid = false;
    bool mDiffersFromStored = false;
    QStringList mReasons;
    QStringList mErrorTexts;
};

Q_DECLARE_METATYPE(CertificateInfo)

#endif // CERTIFICATEINFO_H
