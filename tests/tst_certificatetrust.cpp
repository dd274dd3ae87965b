/*
 * Drives the controller's trust handling for secure servers from end to end, with a fake server
 * presenting test certificates. Each case calls start first: it points SSL_CERT_FILE at a CA file
 * or at nothing, adds those certificates to the process-wide default SSL configuration, starts the
 * fake server, writes a config with one secure entry and builds the controller. The controller
 * loads that file, and every message it shows is collected in m_messages. cleanup tears this down
 * and restores the default configuration saved in initTestCase, so one case's CA never leaks into
 * the next.
 */
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>

#include <memory>

#include "certificatetrust.h"
#include "configtestsupport.h"
#include "environmentcertificates.h"
#include "fakeserver.h"
#include "maincode.h"
#include "screenstate.h"
#include "testcertificates.h"
#include "testsupport.h"

// The trust flow of secure servers through the controller, against the fake
// server in its secure mode: what the user is asked about a certificate that
// does not verify, what «Доверять» and «Отмена» do, and the start from
// arguments, which never asks.

class tst_CertificateTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secureServer_data();
    void secureServer();
    void cancelLeavesTheServerList();
    void addressArgument_data();
    void addressArgument();

private:
    // A directory with one secure entry for the fake server, trusting the
    // certificate "stored" (none when empty), and a controller that loads
    // it; the server presents "presented" and accepts the login.
    void start(const QString &presented, const QString &stored, bool caTrusted);
    // Raw fingerprint of a named test certificate, the form kept in config/Servers; the dialog's
    // grouped form is derived from it with CertificateInfo::grouped.
    QString fingerprint(const QString &name) const
    {
        return CertificateInfo::fingerprintOf(m_certificates.certificate(name));
    }
    // Only meaningful after m_mc exists; the cast yields null if the controller's trust object is
    // not a CertificateTrust.
    CertificateTrust *trust() const { return qobject_cast<CertificateTrust *>(m_mc->certificateTrust()); }
    QString savedFingerprint() const;

    TestCertificates m_certificates;
    // Snapshot of the default SSL configuration, needed because start changes it for the whole
    // process.
    QSslConfiguration m_defaultConfiguration;
    std::unique_ptr<TemporaryWorkingDir> m_workDir;
    std::unique_ptr<EnvironmentVariable> m_certFile;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<MainCode> m_mc;
    // Text of each message, appended when showMessage turns true, so its size counts the messages
    // shown.
    QStringList m_messages;
};

void tst_CertificateTrust::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("rurozi.session.debug=false"));
    // The certificates are made once and shared by every case.
    QVERIFY(m_certificates.make());
    m_defaultConfiguration = QSslConfiguration::defaultConfiguration();
}

void tst_CertificateTrust::init()
{
    // A fresh temporary working directory per case keeps one case's config/Servers from reaching
    // the next.
    m_workDir = std::make_unique<TemporaryWorkingDir>();
    QVERIFY(m_workDir->isValid());
    m_messages.clear();
}

void tst_CertificateTrust::cleanup()
{
    // The controller and server go before the environment variable and the default configuration
    // are reset, and the working directory is removed last.
    m_mc.reset();
    m_server.reset();
    m_certFile.reset();
    QSslConfiguration::setDefaultConfiguration(m_defaultConfiguration);
    m_workDir.reset();
}

void tst_CertificateTrust::start(const QString &presented, const QString &stored, bool caTrusted)
{
    // The expired and not-yet-valid certificates are issued by the fixture CA, the others by the
    // CA made in initTestCase, so the right CA must be chosen for caTrusted to mean anything.
    const QString ca = presented == QLatin1String("expired") || presented == QLatin1String("notyet")
            ? TestCertificates::fixtureCa()
            : m_certificates.caFile();
    // With caTrusted false the variable gets an empty value instead of a CA file.
    m_certFile = std::make_unique<EnvironmentVariable>("SSL_CERT_FILE",
                                                       caTrusted ? ca.toLocal8Bit() : QByteArray());
    // Runs after the variable is set, so the chosen CA reaches the default configuration before
    // any connection.
    EnvironmentCertificates::addToDefaultConfiguration();

    m_server = std::make_unique<FakeServer>(m_certificates.serverConfiguration(presented));
    m_server->autoplay = true;
    QJsonObject entry{ { "name", "Защищённый" }, { "ip", "127.0.0.1" },
                       { "port", QString::number(m_server->port()) }, { "login", "user" }, { "Secure", true } };
    // An empty stored name writes no TrustedCertificate key at all.
    if (!stored.isEmpty())
        entry.insert(QStringLiteral("TrustedCertificate"), fingerprint(stored));
    // TcpPort is taken from freePort so the controller's own port does not clash between runs.
    QVERIFY(writeConfig(QJsonDocument(QJsonObject{ { "TcpPort", int(freePort()) },
                                                   { "Servers", QJsonArray{ entry } } })
                                .toJson()));
    // Built after the config is written, so it loads the secure entry at index 0.
    m_mc = std::make_unique<MainCode>(nullptr);
    connect(m_mc.get(), &MainCode::showMessageChanged, this, [this] {
        if (m_mc->showMessage())
            m_messages << m_mc->textMessage();
    });
}

QString tst_CertificateTrust::savedFingerprint() const
{
    const QJsonObject root = QJsonDocument::fromJson(readConfig()).object();
    // Reads the first entry; a missing key gives an empty string, which is what "nothing stored"
    // is compared against.
    return root.value(QStringLiteral("Servers")).toArray().at(0).toObject()
            .value(QStringLiteral("TrustedCertificate")).toString();
}

void tst_CertificateTrust::secureServer_data()
{
    QTest::addColumn<QString>("presented");
    QTest::addColumn<bool>("caTrusted");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("validity");

    const QString changed = QStringLiteral("Сертификат сервера изменился. Это может означать подмену сервера.");
    QTest::newRow("verifies: connects") << "server" << true << QString() << false << QString() << QString();
    // The self-signed certificate fails verification, but its fingerprint is stored, so it
    // connects without a question.
    QTest::newRow("stored fingerprint matches: connects")
            << "self" << false << "self" << false << QString() << QString();
    QTest::newRow("untrusted CA: asks") << "server" << false << QString() << true << QString() << QString();
    QTest::newRow("self-signed: asks") << "self" << false << QString() << true << QString() << QString();
    QTest::newRow("stored fingerprint differs: warns and asks")
            << "self" << false << "other" << true << changed << QString();
    // caTrusted is true here, so the chain verifies and only the date makes the client ask.
    QTest::newRow("expired: asks") << "expired" << true << QString() << true << QString()
                                   << "Срок действия сертификата истёк";
    QTest::newRow("not yet valid: asks") << "notyet" << true << QString() << true << QString()
                                         << "Срок действия сертификата ещё не начался";
}

// A certificate that verifies, or the one stored for the entry, connects
// without a question. Any other ends the connection on the server list and
// asks once, showing the fingerprint in hex pairs, the subject and the
// validity (and a warning when it replaces the stored one); «Доверять»
// stores its fingerprint with the entry in config/Servers and connects.
void tst_CertificateTrust::secureServer()
{
    QFETCH(QString, presented);
    QFETCH(bool, caTrusted);
    QFETCH(QString, stored);
    QFETCH(bool, asks);
    QFETCH(QString, warning);
    QFETCH(QString, validity);

    start(presented, stored, caTrusted);
    QSignalSpy changes(trust(), &CertificateTrust::changed);
    m_mc->pslot_connectToServer(0, QStringLiteral("user"), QStringLiteral("secret"));
    if (!asks) {
        // Without a question the login goes straight through: no changed signal and exactly one
        // connection on the server.
        QTRY_COMPARE_WITH_TIMEOUT(m_mc->curState(), int(ScreenState::ObjectList), 10000);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m_server->connections, 1);
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(trust()->asking(), 10000);
    // While asking, the controller is back on the server list, has shown one message and has not
    // logged in.
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!m_server->loggedIn);
    QCOMPARE(trust()->serverName(), QStringLiteral("Защищённый"));
    QCOMPARE(trust()->fingerprint(), CertificateInfo::grouped(fingerprint(presented)));
    // 32 colon-separated pairs of upper-case hex, e.g. "AB:CD:…", 95 characters in all.
    QVERIFY(trust()->fingerprint().contains(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$"))));
    QCOMPARE(trust()->subject(), QStringLiteral("CN=127.0.0.1, O=Rurozi Tests"));
    QCOMPARE(trust()->validTo(), CertificateInfo::shownTime(m_certificates.certificate(presented).expiryDate()));
    QCOMPARE(trust()->warning(), warning);
    QCOMPARE(trust()->validity(), validity);
    QCOMPARE(trust()->question(), QStringLiteral("Доверять этому сертификату для этого сервера?"));
    // Until the user answers, the config still holds only what start wrote.
    QCOMPARE(savedFingerprint(), stored.isEmpty() ? QString() : fingerprint(stored));

    // Trusting saves the presented fingerprint at once and starts a new connection synchronously.
    trust()->trust();
    QVERIFY(!trust()->asking());
    QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToServer));
    QCOMPARE(savedFingerprint(), fingerprint(presented));
    QTRY_COMPARE_WITH_TIMEOUT(m_mc->curState(), int(ScreenState::ObjectList), 10000);
    QVERIFY(m_server->loggedIn);
    // The refused attempt never became a WebSocket connection.
    QCOMPARE(m_server->connections, 1);
}

// «Отмена» closes the question and leaves the user on the server list with
// nothing stored; the next attempt asks again.
void tst_CertificateTrust::cancelLeavesTheServerList()
{
    start(QStringLiteral("self"), QString(), false);
    m_mc->pslot_connectToServer(0, QStringLiteral("user"), QStringLiteral("secret"));
    QTRY_VERIFY_WITH_TIMEOUT(trust()->asking(), 10000);
    trust()->cancel();
    QVERIFY(!trust()->asking());
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QCOMPARE(savedFingerprint(), QString());
    // A trust after cancel has nothing to act on and leaves the state unchanged.
    trust()->trust();
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));

    m_mc->pslot_connectToServer(0, QStringLiteral("user"), QStringLiteral("secret"));
    // The second attempt asks again because cancel stored nothing.
    QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToServer));
    QTRY_VERIFY_WITH_TIMEOUT(trust()->asking(), 10000);
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
    // Neither refused handshake reached the server as a connection.
    QCOMPARE(m_server->connections, 0);
}

void tst_CertificateTrust::addressArgument_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("presented");
    QTest::addColumn<bool>("caTrusted");
    QTest::addColumn<QString>("stored");
    // Expected first message; empty means the start connects and logs in.
    QTest::addColumn<QString>("refusal");

    QTest::newRow("wss, verifies") << "wss://" << "server" << true << QString() << QString();
    QTest::newRow("WSS in capitals, verifies") << "WSS://" << "server" << true << QString() << QString();
    QTest::newRow("wss, the entry's stored fingerprint") << "wss://" << "self" << false << "self" << QString();
    QTest::newRow("wss, untrusted CA")
            << "wss://" << "server" << false << QString()
            << "Сертификат сервера не прошёл проверку: сертификат выдан не доверенным центром сертификации";
    QTest::newRow("wss, another fingerprint stored")
            << "wss://" << "self" << false << "other"
            << "Сертификат сервера не прошёл проверку: сертификат отличается от того, которому доверяли "
               "раньше; сертификат выдан не доверенным центром сертификации";
    QTest::newRow("wss, expired")
            << "wss://" << "expired" << true << QString()
            << "Сертификат сервера не прошёл проверку: срок действия сертификата истёк";
    // An empty presented certificate selects a plain, non-TLS fake server.
    QTest::newRow("ws:// to a plain server") << "ws://" << QString() << false << QString() << QString();
    QTest::newRow("bare address to a plain server") << "" << QString() << false << QString() << QString();
}

// The six-argument start takes ws:// or wss:// in front of the address (a
// bare one is ws://). It never asks: a certificate that neither verifies
// nor is the one stored for that address and port ends the start on the
// server list with the reason, before the connection error.
void tst_CertificateTrust::addressArgument()
{
    QFETCH(QString, scheme);
    QFETCH(QString, presented);
    QFETCH(bool, caTrusted);
    QFETCH(QString, stored);
    QFETCH(QString, refusal);

    // Plain server: no config file and no SSL setup, just a controller with message collection.
    if (presented.isEmpty()) {
        m_server = std::make_unique<FakeServer>();
        m_server->autoplay = true;
        m_mc = std::make_unique<MainCode>(nullptr);
        connect(m_mc.get(), &MainCode::showMessageChanged, this, [this] {
            if (m_mc->showMessage())
                m_messages << m_mc->textMessage();
        });
    } else {
        start(presented, stored, caTrusted);
    }
    const QByteArray address = (scheme + QStringLiteral("127.0.0.1")).toUtf8();
    const QByteArray port = QByteArray::number(m_server->port());
    const QByteArray localPort = QByteArray::number(freePort());
    // Program name plus six arguments: address, port, login, password, "0" and a free local port.
    char *argv[] = { const_cast<char *>("rurozi-client"), const_cast<char *>(address.constData()),
                     const_cast<char *>(port.constData()), const_cast<char *>("user"),
                     const_cast<char *>("secret"), const_cast<char *>("0"),
                     const_cast<char *>(localPort.constData()) };
    m_mc->startFromArguments(7, argv);
    // The server name is host and port, with the scheme stripped.
    QCOMPARE(m_mc->nameServer(), QStringLiteral("127.0.0.1:") + QString::fromLatin1(port));

    if (refusal.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(m_mc->curState(), int(ScreenState::ObjectList), 10000);
        QVERIFY(m_server->loggedIn);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_messages.size(), 2, 10000);
    QCOMPARE(m_messages.first(), refusal);
    QVERIFY(m_messages.last().startsWith(QStringLiteral("127.0.0.1:") + QString::fromLatin1(port) + ": "));
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QVERIFY(!trust()->asking());
    QVERIFY(!m_server->loggedIn);
    // A refused start from arguments leaves the stored fingerprint as start wrote it.
    QCOMPARE(savedFingerprint(), stored.isEmpty() ? QString() : fingerprint(stored));
}

QTEST_GUILESS_MAIN(tst_CertificateTrust)
#include "tst_certificatetrust.moc"
