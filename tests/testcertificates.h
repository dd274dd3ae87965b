#ifndef TESTCERTIFICATES_H
#define TESTCERTIFICATES_H

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Certificates for a server on 127.0.0.1, made with the openssl command in
// a temporary folder: a CA and a server certificate it signed ("server"),
// and two self-signed ones ("self", "other"). All are valid for 100 years.
// Those that cannot be made here (validity in the past or the future, see
// tests/data/tls/make-fixtures.sh) come from tests/data/tls: "expired" and
// "notyet", signed by the CA in fixtureCa().
class TestCertificates
{
public:
    bool make()
    {
        const QString subject = QStringLiteral("/CN=127.0.0.1/O=Rurozi Tests");
        const QString san = QStringLiteral("subjectAltName=IP:127.0.0.1");
        QFile ext(path(QStringLiteral("server.ext")));
        if (!ext.open(QIODevice::WriteOnly) || ext.write(san.toLatin1() + '\n') <= 0)
            return false;
        ext.close();
        return openssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "36500", "-subj",
                         "/CN=Rurozi Test CA/O=Rurozi Tests", "-keyout", path("ca.key"), "-out",
                         path("ca.pem") })
            && openssl({ "req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout",
                         path("server.key"), "-out", path("server.csr") })
            && openssl({ "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
                         path("ca.key"), "-CAcreateserial", "-days", "36500", "-extfile",
                         path("server.ext"), "-out", path("server.pem") })
            && selfSigned(QStringLiteral("self"), subject, san)
            && selfSigned(QStringLiteral("other"), subject, san);
    }

    // The PEM file of a made certificate, or of a fixture.
    QString certificateFile(const QString &name) const
    {
        return isFixture(name) ? fixture(name + QStringLiteral(".pem")) : path(name + QStringLiteral(".pem"));
    }
    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    // One more self-signed certificate, for serverConfiguration(name):
    // subject in openssl's -subj form, san as in subjectAltName=IP:….
    bool selfSigned(const QString &name, const QString &subject, const QString &san)
    {
        return openssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "36500", "-subj", subject,
                         "-addext", san, "-keyout", path(name + QStringLiteral(".key")), "-out",
                         path(name + QStringLiteral(".pem")) });
    }
    static QString fixtureCa() { return fixture(QStringLiteral("ca.pem")); }
    QString folder() const { return mDir.path(); }

    QSslCertificate certificate(const QString &name) const
    {
        const QList<QSslCertificate> list = QSslCertificate::fromPath(
                certificateFile(name), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        return list.value(0);
    }

    // What a server presenting this certificate is configured with.
    QSslConfiguration serverConfiguration(const QString &name) const
    {
        const QString keyName = name + QStringLiteral(".key");
        QFile keyFile(isFixture(name) ? fixture(keyName) : path(keyName));
        keyFile.open(QIODevice::ReadOnly);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate(name));
        configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return configuration;
    }

private:
    static bool isFixture(const QString &name)
    {
        return name == QLatin1String("expired") || name == QLatin1String("notyet");
    }
    static QString fixture(const QString &file) { return QStringLiteral(RUROZI_TEST_DATA "/tls/") + file; }
    QString path(const QString &file) const { return mDir.filePath(file); }
    QString path(const char *file) const { return path(QString::fromLatin1(file)); }

    static bool openssl(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAll().constData());
            return false;
        }
        return true;
    }

    QTemporaryDir mDir;
};

#endif // TESTCERTIFICATES_H
