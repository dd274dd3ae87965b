/*
 * Drives LoginUser through secure and plain WebSocket logins against FakeServer and checks
 * certificate verification, CAs named by OpenSSL's environment variables, proxy selection and URL
 * building. Each test sets variables through scoped EnvironmentVariable objects, may add
 * environment CAs to the default SSL configuration, starts a FakeServer from a TestCertificates
 * configuration, and then calls logIn, which records refusals and connection errors both in spies
 * and, in order, in m_events. cleanup restores the default configuration captured once in
 * initTestCase, so CAs added for one row do not carry into the next. ConnectProxy acts as a local
 * HTTP proxy so the proxy tests can see which CONNECT targets were asked for.
 */
#include <QtTest>

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include "environmentcertificates.h"
#include "fakeserver.h"
#include "loginuser.h"
#include "servertransport.h"
#include "testcertificates.h"
#include "testsupport.h"

// LoginUser over wss:// against the fake server in its secure mode, with
// certificates made for the test: which certificates are accepted, what is
// reported about a refused one, the CAs OpenSSL's variables name, and the
// system's proxy settings.

namespace {

// An HTTP proxy on 127.0.0.1 that answers CONNECT and then pipes bytes both
// ways, as a company proxy does for TLS; it records each target asked for.
class ConnectProxy : public QObject
{
public:
    ConnectProxy()
    {
        // Port 0 lets the system pick a free port; port() reads back the one chosen, which the
        // tests put into the proxy URL.
        mServer.listen(QHostAddress::LocalHost, 0);
        connect(&mServer, &QTcpServer::newConnection, this, &ConnectProxy::accept);
    }
    quint16 port() const { return mServer.serverPort(); }
    QStringList targets;

private:
    void accept()
    {
        // Loops until no connection is pending, since one newConnection signal may stand for
        // several accepted sockets.
        while (QTcpSocket *client = mServer.nextPendingConnection()) {
            // Parented to the proxy, so every client socket is deleted with it.
            client->setParent(this);
            // Owned by the connection below, which goes with the client.
            auto header = std::make_shared<QByteArray>();
            // The header buffer is captured by shared pointer so it lives exactly as long as this
            // handler, which goes with the client.
            connect(client, &QTcpSocket::readyRead, this, [this, client, header] {
                // Once a tunnel exists this handler ignores data; until the upstream connects the
                // bytes wait in the client's buffer and are flushed by the connected handler.
                if (client->property("upstream").isValid())
                    return;
                header->append(client->readAll());
                // Headers may arrive over several reads; nothing is parsed until the blank line
                // that ends them has been received.
                const int end = header->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QList<QByteArray> request = header->left(end).split(' ');
                const QString target = QString::fromLatin1(request.value(1));
                targets << target;
                // Bytes after the blank line (end + 4 skips "\r\n\r\n") already belong to the
                // tunnel and are handed on so the first TLS bytes are not lost.
                openTunnel(client, target, header->mid(end + 4));
            });
        }
    }

    void openTunnel(QTcpSocket *client, const QString &target, const QByteArray &early)
    {
        // Parented to the client, so the upstream socket is deleted with it.
        auto *upstream = new QTcpSocket(client);
        // Set before connecting so the header handler stops parsing at once.
        client->setProperty("upstream", true);
        // The 200 answer is sent only once the upstream is connected; then early bytes, then
        // anything buffered meanwhile, and only after that is live forwarding wired, which keeps
        // client bytes in order.
        connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            upstream->write(early);
            upstream->write(client->readAll());
            connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        });
        // Forwarding in the other direction, with the client as context so the connection ends
        // when the client is gone.
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        // Closing either side closes the other, so the client sees the server go away and vice
        // versa.
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QHostAddress::LocalHost, quint16(target.section(QLatin1Char(':'), -1).toUInt()));
    }

    QTcpServer mServer;
};

} // namespace

// Each _data slot fills the table that QtTest runs the test of the same name on, one row at a
// time; init and cleanup wrap every row.
class tst_SecureSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void certificateIsChecked_data();
    void certificateIsChecked();
    void caNamedByOpenSslIsTrusted_data();
    void caNamedByOpenSslIsTrusted();
    void systemStoreIsNotReadAgain_data();
    void systemStoreIsNotReadAgain();
    void certificateIsDescribed();
    void systemProxyIsUsed_data();
    void systemProxyIsUsed();
    void loopbackServerSkipsAProxyElsewhere_data();
    void loopbackServerSkipsAProxyElsewhere();
    void proxyVariablesReadAsCurlReadsThem_data();
    void proxyVariablesReadAsCurlReadsThem();
    void urlNamesTheGivenPort_data();
    void urlNamesTheGivenPort();

private:
    // Logs in over wss:// (or ws://) to the fake server with the user it
    // accepts; true once the login was accepted, false once refused.
    bool logIn(FakeServer &server, bool secure, const QString &trusted);

    TestCertificates m_certificates;
    // Default SSL configuration as it was before any test, put back after each row because
    // addToDefaultConfiguration changes it process-wide.
    QSslConfiguration m_defaultConfiguration;
    // Made anew in init and released last in cleanup, after the user that may use it.
    std::unique_ptr<TemporaryWorkingDir> m_workDir;
    std::unique_ptr<LoginUser> m_user;
    // Recreated on each logIn so counts cover only the latest login.
    std::unique_ptr<QSignalSpy> m_refused;
    std::unique_ptr<QSignalSpy> m_errors;
    // The refusals and connection errors of the last login, in order.
    QStringList m_events;
};

void tst_SecureSession::initTestCase()
{
    // Turns off the debug output of the session's logging category so the test log stays readable.
    QLoggingCategory::setFilterRules(QStringLiteral("rurozi.session.debug=false"));
    QVERIFY(QSslSocket::supportsSsl());
    // Certificates are made once and shared by every test.
    QVERIFY(m_certificates.make());
    m_defaultConfiguration = QSslConfiguration::defaultConfiguration();
}

void tst_SecureSession::init()
{
    m_workDir = std::make_unique<TemporaryWorkingDir>();
    QVERIFY(m_workDir->isValid());
}

void tst_SecureSession::cleanup()
{
    // Spies watch m_user, so they are dropped before the object they watch.
    m_refused.reset();
    m_errors.reset();
    m_user.reset();
    // Undoes any CAs a row added to the default configuration.
    QSslConfiguration::setDefaultConfiguration(m_defaultConfiguration);
    m_workDir.reset();
}

bool tst_SecureSession::logIn(FakeServer &server, bool secure, const QString &trusted)
{
    // Lets the fake server answer the login on its own.
    server.autoplay = true;
    // Old spies go before the old user is replaced, so none outlives the object it watches.
    m_refused.reset();
    m_errors.reset();
    m_user = std::make_unique<LoginUser>();
    m_refused = std::make_unique<QSignalSpy>(m_user.get(), &LoginUser::signal_certificateRefused);
    m_errors = std::make_unique<QSignalSpy>(m_user.get(), &LoginUser::signal_errorConnectToServer);
    m_events.clear();
    // These handlers have m_user as sender, so they vanish with it and never fire for an earlier
    // login.
    connect(m_user.get(), &LoginUser::signal_certificateRefused, this, [this] { m_events << "refused"; });
    connect(m_user.get(), &LoginUser::signal_errorConnectToServer, this, [this] { m_events << "error"; });
    QSignalSpy connected(m_user.get(), &LoginUser::signal_connectedToServer);
    m_user->setServer(QStringLiteral("127.0.0.1"), server.port());
    m_user->setSecure(secure, trusted);
    m_user->setLogin(server.acceptedLogin);
    m_user->setPassword(server.acceptedPassword);
    m_user->connectToServer();
    // Waits up to 10 s for a connection or a connection error; a refusal alone does not end the
    // wait, because a refused certificate is expected to be followed by an error.
    const bool ended = QTest::qWaitFor([&] { return !connected.isEmpty() || !m_errors->isEmpty(); }, 10000);
    // A timeout and an error both give false; only a connected signal gives true.
    return ended && !connected.isEmpty();
}

void tst_SecureSession::certificateIsChecked_data()
{
    // presented and stored name certificates of m_certificates; trustedCa is "made" for the
    // generated CA file, "fixture" for the fixture CA, empty for none; reason is the expected
    // refusal text.
    QTest::addColumn<QString>("presented");
    QTest::addColumn<QString>("trustedCa");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");

    const QString ca = QStringLiteral("made");
    const QString fixtureCa = QStringLiteral("fixture");
    QTest::newRow("signed by a trusted CA") << "server" << ca << QString() << true << QString();
    QTest::newRow("signed by a trusted CA, another certificate stored")
            << "server" << ca << "other" << true << QString();
    QTest::newRow("CA not trusted") << "server" << QString() << QString() << false
                                    << "сертификат выдан не доверенным центром сертификации";
    // The generated CA is trusted, yet a self-signed server certificate is not issued by it and is
    // still refused.
    QTest::newRow("self-signed") << "self" << ca << QString() << false
                                 << "сертификат выдан не доверенным центром сертификации";
    QTest::newRow("self-signed, its fingerprint stored") << "self" << QString() << "self" << true << QString();
    // With two problems both reasons are expected, joined by "; ", the mismatch with the stored
    // fingerprint first.
    QTest::newRow("self-signed, another fingerprint stored")
            << "self" << QString() << "other" << false
            << "сертификат отличается от того, которому доверяли раньше; "
               "сертификат выдан не доверенным центром сертификации";
    QTest::newRow("expired") << "expired" << fixtureCa << QString() << false
                             << "срок действия сертификата истёк";
    // A stored fingerprint is enough to accept an expired certificate.
    QTest::newRow("expired, its fingerprint stored") << "expired" << fixtureCa << "expired" << true << QString();
    QTest::newRow("not yet valid") << "notyet" << fixtureCa << QString() << false
                                   << "срок действия сертификата ещё не начался";
}

// A certificate that verifies is accepted, whatever was stored; one that
// does not is accepted only when it is the stored one, and otherwise
// refused: the refusal (with the certificate's fingerprint, its reasons and
// whether it differs from the stored one) is reported before the connection
// error, and the login never starts.
void tst_SecureSession::certificateIsChecked()
{
    QFETCH(QString, presented);
    QFETCH(QString, trustedCa);
    QFETCH(QString, stored);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);

    // Maps the column to a CA file path; an empty column gives an empty SSL_CERT_FILE, so no extra
    // CA is trusted.
    const QByteArray caFile = trustedCa.isEmpty() ? QByteArray()
            : (trustedCa == QLatin1String("made") ? m_certificates.caFile()
                                                  : TestCertificates::fixtureCa()).toLocal8Bit();
    EnvironmentVariable certFile("SSL_CERT_FILE", caFile);
    // Cleared so the only CA source for this row is the file above.
    EnvironmentVariable certDir("SSL_CERT_DIR", QByteArray());
    EnvironmentCertificates::addToDefaultConfiguration();

    FakeServer server(m_certificates.serverConfiguration(presented));
    QVERIFY(server.isListening());
    // No stored certificate means no trusted fingerprint is handed to the session.
    const QString storedFingerprint =
            stored.isEmpty() ? QString() : CertificateInfo::fingerprintOf(m_certificates.certificate(stored));
    QCOMPARE(logIn(server, true, storedFingerprint), accepted);
    if (accepted) {
        QVERIFY(server.loggedIn);
        QCOMPARE(m_refused->count(), 0);
        return;
    }
    // Exactly one refusal, and it comes before the single connection error.
    QCOMPARE(m_events, (QStringList{ "refused", "error" }));
    // The refusal's first argument carries the CertificateInfo of the presented certificate.
    const CertificateInfo info = m_refused->at(0).at(0).value<CertificateInfo>();
    QCOMPARE(info.fingerprint(), CertificateInfo::fingerprintOf(m_certificates.certificate(presented)));
    QCOMPARE(info.reason(), reason);
    // Among refused rows only the self-signed one with another fingerprint stored has anything
    // stored, so this is true just there.
    QCOMPARE(info.differsFromStored(), !stored.isEmpty());
    QCOMPARE(info.expired(), presented == QLatin1String("expired"));
    QCOMPARE(info.notYetValid(), presented == QLatin1String("notyet"));
    QVERIFY(!server.loggedIn);
    // No frame reached the server, so nothing of the login was sent over a refused connection.
    QVERIFY(server.frames.isEmpty());
}

void tst_SecureSession::caNamedByOpenSslIsTrusted_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("SSL_CERT_FILE") << QByteArray("SSL_CERT_FILE");
    QTest::newRow("SSL_CERT_DIR") << QByteArray("SSL_CERT_DIR");
}

// Qt does not read OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR by itself: a
// server whose CA is named there is refused until the CAs are added to the
// default configuration, and accepted after.
void tst_SecureSession::caNamedByOpenSslIsTrusted()
{
    QFETCH(QByteArray, variable);
    QTemporaryDir folder;
    QVERIFY(QFile::copy(m_certificates.caFile(), folder.filePath(QStringLiteral("ca.pem"))));
    // For SSL_CERT_DIR the value is a colon-separated list whose first entry does not exist, so
    // the folder holding the copied ca.pem must still be found after it.
    const QByteArray value = variable == "SSL_CERT_FILE" ? m_certificates.caFile().toLocal8Bit()
                                                         : QByteArray("/nonexistent:") + folder.path().toLocal8Bit();
    // Both variables are cleared first, then the row's one is set, so the other cannot supply the
    // CA.
    EnvironmentVariable certFile("SSL_CERT_FILE", QByteArray());
    EnvironmentVariable certDir("SSL_CERT_DIR", QByteArray());
    EnvironmentVariable named(variable.constData(), value);

    FakeServer server(m_certificates.serverConfiguration(QStringLiteral("server")));
    // Before adding, Qt's own store does not hold the generated CA and the login is refused once.
    QVERIFY(!logIn(server, true, QString()));
    QCOMPARE(m_refused->count(), 1);

    // Exactly one CA is expected to be added from the named file or folder.
    QCOMPARE(EnvironmentCertificates::addToDefaultConfiguration(), 1);
    // logIn makes new spies, so the zero count is for this second attempt alone.
    QVERIFY(logIn(server, true, QString()));
    QCOMPARE(m_refused->count(), 0);
}

void tst_SecureSession::systemStoreIsNotReadAgain_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("SSL_CERT_FILE, the system's bundle")
            << QByteArray("SSL_CERT_FILE") << QByteArray("/etc/ssl/certs/ca-certificates.crt");
    QTest::newRow("SSL_CERT_DIR, the system's folder") << QByteArray("SSL_CERT_DIR") << QByteArray("/etc/ssl/certs");
    QTest::newRow("SSL_CERT_DIR, the same folder spelt otherwise")
            << QByteArray("SSL_CERT_DIR") << QByteArray("/etc/ssl/./certs/");
}

// Machines often point both variables at the system's own store, which Qt
// reads itself; its hundreds of certificates are not read again at start.
void tst_SecureSession::systemStoreIsNotReadAgain()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    // The paths are those of common Linux distributions; elsewhere the row is skipped rather than
    // failed.
    if (!QFileInfo::exists(QString::fromLocal8Bit(value)))
        QSKIP("this machine has no such system certificate store");
    EnvironmentVariable certFile("SSL_CERT_FILE", QByteArray());
    EnvironmentVariable certDir("SSL_CERT_DIR", QByteArray());
    EnvironmentVariable named(variable.constData(), value);
    // The third row writes the folder with "./" and a trailing slash, so the store must be
    // recognised after the path is normalised, not by comparing text.
    QCOMPARE(EnvironmentCertificates::load().size(), 0);
}

// The texts shown about a certificate: the fingerprint grouped in pairs,
// the subject and issuer by name and organisation, and the validity.
void tst_SecureSession::certificateIsDescribed()
{
    const QSslCertificate expired = m_certificates.certificate(QStringLiteral("expired"));
    // Built directly from one expiry error and no stored fingerprint, without any connection.
    const CertificateInfo info(expired, { QSslError(QSslError::CertificateExpired, expired) }, QString());
    // The fingerprint is 64 lower-case hex digits.
    QCOMPARE(info.fingerprint().size(), 64);
    QCOMPARE(info.fingerprint(), info.fingerprint().toLower());
    const QString grouped = CertificateInfo::grouped(info.fingerprint());
    // 32 pairs joined by 31 colons give 95 characters, in upper case.
    QCOMPARE(grouped.size(), 95);
    QCOMPARE(QString(grouped).remove(QLatin1Char(':')), info.fingerprint().toUpper());
    QCOMPARE(CertificateInfo::grouped(QStringLiteral("0aff")), QStringLiteral("0A:FF"));
    QCOMPARE(info.subject(), QStringLiteral("CN=127.0.0.1, O=Rurozi Tests"));
    QCOMPARE(info.issuer(), QStringLiteral("CN=Rurozi Test Fixture CA, O=Rurozi Tests"));
    // Validity bounds are compared as UTC times from the certificate.
    QCOMPARE(info.validFrom(), QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
    QCOMPARE(info.validTo(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // Shown times use two-digit day and month separated by dots, then hours and minutes, in local
    // time.
    QCOMPARE(CertificateInfo::shownTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5), Qt::LocalTime)),
             QStringLiteral("03.02.2001 04:05"));
    QVERIFY(info.expired());
    QVERIFY(!info.notYetValid());
    QVERIFY(!info.differsFromStored());
    // A default-constructed info counts as null.
    QVERIFY(CertificateInfo().isNull());
}

void tst_SecureSession::systemProxyIsUsed_data()
{
    QTest::addColumn<bool>("secure");
    // Only whether a proxy column is null matters; a non-null value is replaced by the URL of the
    // local ConnectProxy.
    QTest::addColumn<QByteArray>("httpsProxy");
    QTest::addColumn<QByteArray>("httpProxy");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("throughProxy");

    const QByteArray proxy("proxy");
    const QByteArray none;
    QTest::newRow("wss through https_proxy") << true << proxy << none << none << true;
    QTest::newRow("ws through http_proxy") << false << none << proxy << none << true;
    QTest::newRow("wss falls back to http_proxy") << true << none << proxy << none << true;
    QTest::newRow("ws does not take https_proxy") << false << proxy << none << none << false;
    QTest::newRow("no_proxy names the server") << true << proxy << proxy << QByteArray("127.0.0.1") << false;
    QTest::newRow("no_proxy names the server among others")
            << true << proxy << proxy << QByteArray("example.org, 127.0.0.1") << false;
    QTest::newRow("no_proxy names another host") << true << proxy << proxy << QByteArray("127.0.0.2") << true;
    QTest::newRow("no_proxy is *") << true << proxy << proxy << QByteArray("*") << false;
    // A "*" entry anywhere in the list excludes every host.
    QTest::newRow("no_proxy has * among others") << false << proxy << proxy << QByteArray("example.org, *") << false;
    QTest::newRow("no proxy set") << true << none << none << none << false;
}

// The proxy is the system's for the server's URL: https_proxy for wss://,
// http_proxy for ws:// (and as the fallback), none for a server no_proxy
// names; through it the session logs in over a CONNECT tunnel.
void tst_SecureSession::systemProxyIsUsed()
{
    QFETCH(bool, secure);
    QFETCH(QByteArray, httpsProxy);
    QFETCH(QByteArray, httpProxy);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, throughProxy);

    ConnectProxy proxy;
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    EnvironmentVariable https("https_proxy", httpsProxy.isNull() ? QByteArray() : proxyUrl);
    EnvironmentVariable http("http_proxy", httpProxy.isNull() ? QByteArray() : proxyUrl);
    // all_proxy is cleared so only the variables in the row can supply a proxy.
    EnvironmentVariable all("all_proxy", QByteArray());
    EnvironmentVariable no("no_proxy", noProxy);

    // The secure server presents the self-signed certificate and its fingerprint is passed as
    // trusted, so the login succeeds whether or not it goes through the proxy.
    std::unique_ptr<FakeServer> server = secure
            ? std::make_unique<FakeServer>(m_certificates.serverConfiguration(QStringLiteral("self")))
            : std::make_unique<FakeServer>();
    const QString trusted = CertificateInfo::fingerprintOf(m_certificates.certificate(QStringLiteral("self")));
    QVERIFY(logIn(*server, secure, trusted));
    const QString target = QStringLiteral("127.0.0.1:") + QString::number(server->port());
    // Either exactly one CONNECT to the server's address and port, or none at all.
    QCOMPARE(proxy.targets, throughProxy ? QStringList{ target } : QStringList());
}

void tst_SecureSession::loopbackServerSkipsAProxyElsewhere_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<bool>("throughProxy");
    const QByteArray elsewhere("http://192.0.2.1:3128");
    const QByteArray here("http://127.0.0.1:3128");
    QTest::newRow("IPv4 loopback, proxy elsewhere") << "wss://127.0.0.1:8765" << elsewhere << false;
    QTest::newRow("other loopback address") << "wss://127.0.0.2:8765" << elsewhere << false;
    QTest::newRow("IPv6 loopback") << "wss://[::1]:8765" << elsewhere << false;
    // The host name is matched without regard to case.
    QTest::newRow("localhost") << "ws://LocalHost:8765" << elsewhere << false;
    QTest::newRow("loopback, proxy on this computer") << "wss://127.0.0.1:8765" << here << true;
    QTest::newRow("remote server, proxy elsewhere") << "wss://192.0.2.7:8765" << elsewhere << true;
    QTest::newRow("remote server, proxy on this computer") << "ws://192.0.2.7:8765" << here << true;
}

// A proxy on another computer could never reach a server on this one, so
// the demo server on loopback is reached directly on a company network; a
// proxy on this computer reaches it and is used.
void tst_SecureSession::loopbackServerSkipsAProxyElsewhere()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, proxy);
    QFETCH(bool, throughProxy);
    EnvironmentVariable https("https_proxy", proxy);
    EnvironmentVariable http("http_proxy", proxy);
    EnvironmentVariable all("all_proxy", QByteArray());
    EnvironmentVariable no("no_proxy", QByteArray());

    // Returns the proxy that would be used for this URL, or NoProxy for a direct connection.
    const QNetworkProxy chosen = ServerTransport::proxyFor(QUrl(server));
    QCOMPARE(chosen.type(), throughProxy ? QNetworkProxy::HttpProxy : QNetworkProxy::NoProxy);
}

void tst_SecureSession::urlNamesTheGivenPort_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("url");
    QTest::newRow("IPv4 address") << "127.0.0.1" << true << "wss://127.0.0.1:8765";
    QTest::newRow("host name") << "example.org" << false << "ws://example.org:8765";
    // A bare IPv6 address is wrapped in brackets in the URL.
    QTest::newRow("IPv6 address") << "::1" << true << "wss://[::1]:8765";
    QTest::newRow("IPv6 address in brackets") << "[::1]" << false << "ws://[::1]:8765";
    // The percent sign before the interface name is written as %25 in the URL.
    QTest::newRow("link-local IPv6 address with its interface")
            << "fe80::1%eth0" << true << "wss://[fe80::1%25eth0]:8765";
    // Any address carrying URL parts beyond a host must give an invalid URL rather than one with
    // another port or path.
    QTest::newRow("address with a path") << "127.0.0.1/x" << true << QString();
    QTest::newRow("address with a port") << "127.0.0.1:99" << true << QString();
    QTest::newRow("address with a user") << "user@127.0.0.1" << false << QString();
    QTest::newRow("address with a query") << "127.0.0.1?x" << false << QString();
    QTest::newRow("empty address") << "" << true << QString();
}

// The URL reaches the entry's address at the entry's port or nothing: an
// address that is no host name or IP address (a path after it would send
// the client to port 443 or 80 instead) gives an invalid URL.
void tst_SecureSession::urlNamesTheGivenPort()
{
    QFETCH(QString, address);
    QFETCH(bool, secure);
    QFETCH(QString, url);
    ServerTransport transport;
    transport.setSecure(secure, QString());
    const QUrl made = transport.url(address, 8765);
    // Rows with an empty expected URL require an invalid result; the others require this exact
    // text.
    QCOMPARE(made.isValid(), !url.isEmpty());
    if (!url.isEmpty())
        QCOMPARE(made.toString(), url);
}

void tst_SecureSession::proxyVariablesReadAsCurlReadsThem_data()
{
    // environment holds ';'-separated NAME=value settings; proxy is the expected "host:port", or
    // empty for a direct connection.
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("proxy");

    QTest::newRow("https_proxy without a scheme") << QByteArray("https_proxy=192.0.2.1:3128")
                                                  << "wss://192.0.2.7:8765" << "192.0.2.1:3128";
    // Surrounding spaces in the value are ignored.
    QTest::newRow("http_proxy without a scheme") << QByteArray("http_proxy= proxy.example:8080 ")
                                                 << "ws://192.0.2.7:8765" << "proxy.example:8080";
    QTest::newRow("upper-case HTTPS_PROXY") << QByteArray("HTTPS_PROXY=http://192.0.2.1:3128")
                                            << "wss://192.0.2.7:8765" << "192.0.2.1:3128";
    // When both cases are set the lower-case variable is chosen.
    QTest::newRow("lower case wins") << QByteArray("HTTPS_PROXY=http://192.0.2.9:1;https_proxy=http://192.0.2.1:3128")
                                     << "wss://192.0.2.7:8765" << "192.0.2.1:3128";
    QTest::newRow("upper-case NO_PROXY") << QByteArray("https_proxy=http://192.0.2.1:3128;NO_PROXY=192.0.2.7")
                                         << "wss://192.0.2.7:8765" << "";
    QTest::newRow("loopback proxy without a scheme") << QByteArray("https_proxy=127.0.0.1:3128")
                                                     << "wss://127.0.0.1:8765" << "127.0.0.1:3128";
}

// A proxy written as engineers' machines often have it, without http:// or
// in upper case, is used as curl and wget use it, never silently dropped
// nor taken as a proxy without a host.
void tst_SecureSession::proxyVariablesReadAsCurlReadsThem()
{
    QFETCH(QByteArray, environment);
    QFETCH(QString, server);
    QFETCH(QString, proxy);
    // Both spellings of every proxy variable are cleared for the row, so the machine's own
    // settings cannot leak in; the objects live until the end of the test.
    std::vector<std::unique_ptr<EnvironmentVariable>> cleared;
    for (const char *name : { "https_proxy", "http_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY", "HTTP_PROXY",
                              "ALL_PROXY", "NO_PROXY" })
        cleared.push_back(std::make_unique<EnvironmentVariable>(name, QByteArray()));
    // Each setting is split at its first '=' into name and value and set after the clearing, so it
    // overrides it.
    for (const QByteArray &setting : environment.split(';')) {
        const int equals = setting.indexOf('=');
        qputenv(setting.left(equals).constData(), setting.mid(equals + 1));
    }

    const QNetworkProxy chosen = ServerTransport::proxyFor(QUrl(server));
    if (proxy.isEmpty()) {
        QCOMPARE(chosen.type(), QNetworkProxy::NoProxy);
    } else {
        QCOMPARE(chosen.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(chosen.hostName() + QLatin1Char(':') + QString::number(chosen.port()), proxy);
    }
}

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class is defined in this file.
QTEST_GUILESS_MAIN(tst_SecureSession)
#include "tst_securesession.moc"
