/*
 * Builds the texts a user sees about a server certificate that failed verification. The
 * constructor derives the fingerprint, the readable subject and issuer names and the validity
 * dates, and compares the dates with the current UTC time. It also gathers a list of reasons with
 * no repeats: the mismatch with a stored fingerprint comes first, then one reason per TLS error.
 * The static helpers give the stored fingerprint form and its shown forms.
 */
#include "certificateinfo.h"

#include <QCryptographicHash>

namespace {

// "CN=…, O=…" of a subject or an issuer; only the parts a person reads.
QString names(const QSslCertificate &certificate, bool issuer)
{
    // Reads either the issuer or the subject field, and joins several values of one field with ",
    // ".
    const auto info = [&](QSslCertificate::SubjectInfo part) {
        return (issuer ? certificate.issuerInfo(part) : certificate.subjectInfo(part))
                .join(QStringLiteral(", "));
    };
    QStringList parts;
    // A missing part is left out, so a certificate with neither a CN nor an O gives "".
    if (!info(QSslCertificate::CommonName).isEmpty())
        parts << QStringLiteral("CN=") + info(QSslCertificate::CommonName);
    if (!info(QSslCertificate::Organization).isEmpty())
        parts << QStringLiteral("O=") + info(QSslCertificate::Organization);
    return parts.join(QStringLiteral(", "));
}

// One Russian reason per kind of error; the ones a user can act on are
// named, the rest keep Qt's text.
QString reasonFor(const QSslError &error)
{
    switch (error.error()) {
    case QSslError::CertificateExpired:
        return QStringLiteral("срок действия сертификата истёк");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("срок действия сертификата ещё не начался");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("сертификат выдан не доверенным центром сертификации");
    case QSslError::HostNameMismatch:
        return QStringLiteral("сертификат выдан для другого адреса");
    case QSslError::CertificateRevoked:
        return QStringLiteral("сертификат отозван");
    default:
        return error.errorString();
    }
}

} // namespace

CertificateInfo::CertificateInfo(const QSslCertificate &certificate, const QList<QSslError> &errors,
                                 const QString &storedFingerprint)
    : mFingerprint(fingerprintOf(certificate))
    , mSubject(names(certificate, false))
    , mIssuer(names(certificate, true))
    , mValidFrom(certificate.effectiveDate())
    , mValidTo(certificate.expiryDate())
{
    // A date that is not valid never sets either flag.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    mExpired = mValidTo.isValid() && mValidTo < now;
    mNotYetValid = mValidFrom.isValid() && mValidFrom > now;
    // An empty stored fingerprint means nothing was trusted before, so it can never count as a
    // mismatch.
    mDiffersFromStored = !storedFingerprint.isEmpty() && storedFingerprint != mFingerprint;
    if (mDiffersFromStored)
        mReasons << QStringLiteral("сертификат отличается от того, которому доверяли раньше");
    for (const QSslError &error : errors) {
        mErrorTexts << error.errorString();
        const QString reason = reasonFor(error);
        // Several errors map to one text, such as SelfSignedCertificate and CertificateUntrusted,
        // so each reason is kept once while errorTexts keeps every error.
        if (!mReasons.contains(reason))
            mReasons << reason;
    }
}

QString CertificateInfo::fingerprintOf(const QSslCertificate &certificate)
{
    // A null certificate gives "", which makes isNull() true for the resulting info.
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

QString CertificateInfo::grouped(const QString &fingerprint)
{
    QStringList pairs;
    // An odd-length input ends in a single digit, so "abc" gives "AB:C".
    for (int i = 0; i < fingerprint.size(); i += 2)
        pairs << fingerprint.mid(i, 2).toUpper();
    return pairs.join(QLatin1Char(':'));
}

QString CertificateInfo::shownTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}
