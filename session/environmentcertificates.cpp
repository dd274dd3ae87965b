#include "environmentcertificates.h"

#include <QDir>
#include <QFileInfo>
#include <QSslConfiguration>

namespace {

// The folders Qt takes the system's CAs from by itself. Many machines point
// SSL_CERT_FILE and SSL_CERT_DIR at the system's own store; reading its
// hundreds of certificates again at every start would only repeat them.
bool inSystemStore(const QString &folder)
{
    static const QStringList systemFolders = {
        QStringLiteral("/etc/ssl/certs"),     QStringLiteral("/usr/lib/ssl/certs"),
        QStringLiteral("/usr/share/ssl"),     QStringLiteral("/usr/local/ssl"),
        QStringLiteral("/var/ssl/certs"),     QStringLiteral("/usr/local/ssl/certs"),
        QStringLiteral("/etc/openssl/certs"), QStringLiteral("/opt/openssl/certs"),
        QStringLiteral("/etc/ssl"),
    };
    const QString canonical = QDir(folder).canonicalPath();
    for (const QString &system : systemFolders) {
        if (!canonical.isEmpty() && canonical == QDir(system).canonicalPath())
            return true;
    }
    return false;
}

} // namespace

QList<QSslCertificate> EnvironmentCertificates::load()
{
    QList<QSslCertificate> certificates;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty() && !inSystemStore(QFileInfo(file).absolutePath()))
        certificates += QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    const QStringList folders =
            qEnvironmentVariable("SSL_CERT_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        if (inSystemStore(folder))
            continue;
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files);
        for (const QFileInfo &entry : entries)
            certificates += QSslCertificate::fromPath(entry.filePath(), QSsl::Pem,
                                                      QSslCertificate::PatternSyntax::FixedString);
    }
    return certificates;
}

// Giving the configuration a list of CAs ends Qt's loading of the system's
// ones on demand, so the list holds the system's CAs as well.
int EnvironmentCertificates::addToDefaultConfiguration()
{
    const QList<QSslCertificate> extra = load();
    if (extra.isEmpty())
        return 0;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates()
                                    + configuration.caCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return extra.size();
}
