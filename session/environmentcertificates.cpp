#include "environmentcertificates.h"

#include <QDir>
#include <QSslConfiguration>

QList<QSslCertificate> EnvironmentCertificates::load()
{
    QList<QSslCertificate> certificates;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty())
        certificates += QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    const QStringList folders =
            qEnvironmentVariable("SSL_CERT_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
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
