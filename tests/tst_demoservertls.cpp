#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

#include "clientlistener.h"
#include "clientsocket.h"
#include "demoserver.h"
#include "scenario.h"
#include "servertls.h"
#include "serversession.h"
#include "handwrittenclient.h"
#include "testsupport.h"

namespace {

constexpr int WaitMs = 10000;

// The files the tests serve with, made once by the openssl command: a test
// CA, a certificate for 127.0.0.1 it signed, a key that belongs to neither
// and a file that is no PEM at all. Valid for 100 years.
struct TestCertificates
{
    QTemporaryDir dir;
    QString error;

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    bool openssl(const QStringList &arguments)
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral("openssl"), arguments);
        if (process.waitForFinished(WaitMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0)
            return true;
        error = QStringLiteral("openssl %1: %2 %3")
                    .arg(arguments.join(' '), process.errorString(),
                         QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }

    bool make()
    {
        const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        QFile extensions(path("server.ext"));
        QFile junk(path("junk.pem"));
        return dir.isValid() && extensions.open(QIODevice::WriteOnly)
            && extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                                "extendedKeyUsage=serverAuth\n") > 0
            && extensions.flush() && junk.open(QIODevice::WriteOnly) && junk.write("not a PEM file\n") > 0
            && junk.flush()
            && openssl(QStringList{"req", "-x509"} + ecKey
                       + QStringList{"-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "36525", "-subj",
                                     "/CN=rurozi test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
            && openssl(QStringList{"req"} + ecKey
                       + QStringList{"-keyout", "server-key.pem", "-out", "server.csr", "-subj", "/CN=127.0.0.1"})
            && openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                        "-CAcreateserial", "-out", "server.pem", "-days", "36525", "-extfile", "server.ext"})
            && openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                        "other-key.pem"});
    }
};

// A client configuration that trusts the test CA and nothing else.
QSslConfiguration trustingTestCa(const QString &caPath)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(caPath));
    return configuration;
}

} // namespace

class tst_DemoServerTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void servesWss();
    void failedHandshakes_data();
    void failedHandshakes();
    void stalledHandshakeDropped_data();
    void stalledHandshakeDropped();

    void wholeMessagesOverTls_data();
    void wholeMessagesOverTls();
    void heldOverTls();
    void releasedWithNothingMoreComing();
    void unsentBytesCountedOverTls();

    void processRefusesBadTlsOptions_data();
    void processRefusesBadTlsOptions();
    void processServesWss();

private:
    void startServer();
    // Whether a WebSocket client that trusts the test CA gets the server's
    // first message (its key) over wss://; false as soon as it is refused.
    bool served();

    TestCertificates m_certificates;
    QSslConfiguration m_serverTls;
    TemporaryWorkingDir *m_workDir = nullptr;
    std::unique_ptr<DemoServer> m_server;
    QStringList m_log;
};

void tst_DemoServerTls::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("the openssl command is not installed");
    QVERIFY2(m_certificates.make(), qPrintable(m_certificates.error));
    QString error;
    m_serverTls = ServerTls::load(m_certificates.path("server.pem"), m_certificates.path("server-key.pem"), &error);
    QVERIFY2(!m_serverTls.isNull(), qPrintable(error));
}

void tst_DemoServerTls::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
    m_log.clear();
}

void tst_DemoServerTls::cleanup()
{
    m_server.reset();
    delete m_workDir;
    m_workDir = nullptr;
}

void tst_DemoServerTls::startServer()
{
    QFile file(QStringLiteral(RUROZI_DEMO_SCENARIO));
    QVERIFY(file.open(QIODevice::ReadOnly));
    Scenario scenario;
    QString error;
    QVERIFY2(Scenario::parse(file.readAll(), &scenario, &error), qPrintable(error));
    m_server = std::make_unique<DemoServer>(scenario);
    m_server->setTlsConfiguration(m_serverTls);
    connect(m_server.get(), &DemoServer::logLine, this, [this](const QString &line) { m_log.append(line); });
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
}

bool tst_DemoServerTls::served()
{
    QWebSocket client;
    client.setSslConfiguration(trustingTestCa(m_certificates.path("ca.pem")));
    QSignalSpy messages(&client, &QWebSocket::binaryMessageReceived);
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    client.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_server->port())));
    const bool answered = QTest::qWaitFor([&]() { return !messages.isEmpty() || !closed.isEmpty(); }, WaitMs);
    client.abort();
    return answered && !messages.isEmpty();
}

// A client that trusts the CA gets a session over wss://, sees the
// server's certificate, and the server logs it as it logs any client.
void tst_DemoServerTls::servesWss()
{
    startServer();
    QWebSocket client;
    client.setSslConfiguration(trustingTestCa(m_certificates.path("ca.pem")));
    QSignalSpy messages(&client, &QWebSocket::binaryMessageReceived);
    QSignalSpy sslErrors(&client, &QWebSocket::sslErrors);
    client.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_server->port())));
    QVERIFY(messages.wait(WaitMs));
    QCOMPARE(sslErrors.count(), 0);
    QCOMPARE(client.sslConfiguration().peerCertificate(),
             QSslCertificate::fromPath(m_certificates.path("server.pem")).value(0));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("client #1: connected from 127.0.0.1:%1")
                                                .arg(client.localPort())),
                             WaitMs);
}

void tst_DemoServerTls::failedHandshakes_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("logged");
    QTest::newRow("plain ws:// client") << QStringLiteral("ws") << true;
    QTest::newRow("garbage instead of a ClientHello") << QStringLiteral("garbage") << true;
    // The client refuses the certificate after the server's side of the
    // handshake is done; the server sees a connection that leaves.
    QTest::newRow("client that does not trust the CA") << QStringLiteral("untrusting") << false;
}

// A client that cannot complete TLS costs only its own connection: it is
// closed, a failed handshake is logged in one line, its slot is freed, and
// the server goes on serving others.
void tst_DemoServerTls::failedHandshakes()
{
    QFETCH(QString, client);
    QFETCH(bool, logged);
    startServer();
    m_server->setMaxSessions(1);
    QTcpSocket garbage;
    QWebSocket webSocket;
    QSignalSpy tcpClosed(&garbage, &QTcpSocket::disconnected);
    QSignalSpy webSocketClosed(&webSocket, &QWebSocket::disconnected);
    if (client == QLatin1String("garbage")) {
        garbage.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(garbage.waitForConnected(WaitMs));
        garbage.write(pattern(2048));
        QVERIFY(tcpClosed.wait(WaitMs));
    } else {
        const QString scheme = client == QLatin1String("ws") ? QStringLiteral("ws") : QStringLiteral("wss");
        webSocket.open(QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_server->port())));
        QTRY_COMPARE_WITH_TIMEOUT(webSocketClosed.count(), 1, WaitMs);
    }

    const QString failed = QStringLiteral("dropped: TLS handshake failed: ");
    if (logged) {
        QTRY_COMPARE_WITH_TIMEOUT(m_log.filter(failed).size(), 1, WaitMs);
        QVERIFY2(m_log.filter(failed).constFirst().startsWith(QLatin1String("connection from 127.0.0.1:")),
                 qPrintable(m_log.join('\n')));
    }
    // The one slot comes free: a client that trusts the CA gets in, after
    // refusals while the server has not yet seen the failed one leave.
    QVERIFY(QTest::qWaitFor([this]() { return served(); }, WaitMs));
    QCOMPARE(m_log.filter(failed).size(), logged ? 1 : 0);
    // The failed connection never became a client: the one served is #1.
    QVERIFY2(m_log.filter(QStringLiteral("client #")).constFirst().startsWith(QLatin1String("client #1: connected")),
             qPrintable(m_log.join('\n')));
    QVERIFY(m_log.filter(QStringLiteral("client #2")).isEmpty());
}

void tst_DemoServerTls::stalledHandshakeDropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing sent") << QByteArray();
    // A handshake record header that announces 512 bytes which never come.
    QTest::newRow("a ClientHello cut short") << QByteArray::fromHex("1603010200010001fc0303");
}

// A peer that never finishes the TLS handshake is dropped by the login
// timeout and gives its slot back to the next client.
void tst_DemoServerTls::stalledHandshakeDropped()
{
    QFETCH(QByteArray, sent);
    startServer();
    m_server->setMaxSessions(1);
    m_server->setLoginTimeout(300);
    QTcpSocket stalled;
    QSignalSpy closed(&stalled, &QTcpSocket::disconnected);
    stalled.connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(stalled.waitForConnected(WaitMs));
    stalled.write(sent);
    const quint16 port = stalled.localPort();
    QVERIFY(closed.wait(WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("connection from 127.0.0.1:%1 dropped: no WebSocket "
                                                           "handshake within 0.3 s")
                                                .arg(port)),
                             WaitMs);
    m_server->setLoginTimeout(DemoServer::DefaultLoginTimeoutMs);
    QVERIFY(QTest::qWaitFor([this]() { return served(); }, WaitMs));
}

void tst_DemoServerTls::wholeMessagesOverTls_data()
{
    addWholeMessageRows();
}

// Over TLS the WebSocket on a ClientSocket still receives every message
// whole and in order: the socket counts the decrypted bytes.
void tst_DemoServerTls::wholeMessagesOverTls()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArrayList, messages);
    HandWrittenClient peer;
    QVERIFY(peer.open(ServerSession::MaxMessageBytes, m_serverTls, trustingTestCa(m_certificates.path("ca.pem"))));
    QSignalSpy received(peer.server.get(), &QWebSocket::binaryMessageReceived);
    peer.client.write(stream);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), messages.size(), WaitMs);
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(received.at(i).at(0).toByteArray() == messages.at(i), qPrintable(QString::number(i)));
}

// A TLS client held in the middle of a message gets nothing through while
// held, and the server stops reading it instead of taking in all it sends
// (decrypted or not); once released, every message arrives whole and in
// order.
void tst_DemoServerTls::heldOverTls()
{
    HandWrittenClient peer;
    QVERIFY(peer.open(ServerSession::MaxMessageBytes, m_serverTls, trustingTestCa(m_certificates.path("ca.pem"))));
    QSignalSpy received(peer.server.get(), &QWebSocket::binaryMessageReceived);
    QSignalSpy disconnected(peer.server.get(), &QWebSocket::disconnected);
    const QByteArray first = pattern(100000);
    const QByteArray bytes = clientFrame(2, first);
    peer.client.write(bytes.left(bytes.size() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(peer.transport->unreadBytes() > 0, WaitMs);
    peer.transport->setHeld(true);

    constexpr int Count = 512;
    const QByteArray later = pattern(64 * 1024, 5);
    peer.client.write(bytes.mid(bytes.size() / 2));
    for (int i = 0; i < Count; ++i)
        peer.client.write(clientFrame(2, later));
    // Until the client can send no more: the network between them is full.
    QSignalSpy sent(&peer.client, &QSslSocket::encryptedBytesWritten);
    for (int i = 0; i < 1000 && sent.wait(500); ++i) {
    }
    QVERIFY(peer.client.encryptedBytesToWrite() > 0);
    const qint64 taken = peer.transport->unreadBytes() + qobject_cast<QSslSocket *>(peer.transport->socket())->encryptedBytesAvailable();
    QVERIFY2(taken < 4 * ClientSocket::ReadAheadBytes, qPrintable(QString::number(taken)));
    QCOMPARE(received.count(), 0);

    peer.transport->setHeld(false);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1 + Count, 60000);
    QVERIFY(received.at(0).at(0).toByteArray() == first);
    for (int i = 1; i <= Count; ++i)
        QVERIFY2(received.at(i).at(0).toByteArray() == later, qPrintable(QString::number(i)));
    QCOMPARE(disconnected.count(), 0);
}

// Released while the rest of a message waits in the socket still encrypted,
// with nothing more coming from the client, the message is delivered: the
// release itself has the waiting bytes decrypted.
void tst_DemoServerTls::releasedWithNothingMoreComing()
{
    HandWrittenClient peer;
    QVERIFY(peer.open(ServerSession::MaxMessageBytes, m_serverTls, trustingTestCa(m_certificates.path("ca.pem"))));
    QSignalSpy received(peer.server.get(), &QWebSocket::binaryMessageReceived);
    const QByteArray message = pattern(100000, 3);
    const QByteArray bytes = clientFrame(2, message);
    peer.client.write(bytes.left(1000));
    QTRY_VERIFY_WITH_TIMEOUT(peer.transport->unreadBytes() > 0, WaitMs);
    peer.transport->setHeld(true);
    peer.client.write(bytes.mid(1000));
    QTRY_COMPARE_WITH_TIMEOUT(peer.client.encryptedBytesToWrite(), 0, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QSslSocket *>(peer.transport->socket())->encryptedBytesAvailable() > 0, WaitMs);

    peer.transport->setHeld(false);
    QVERIFY(received.wait(WaitMs));
    QVERIFY(received.at(0).at(0).toByteArray() == message);
}

// What waits to go out to a TLS client that reads nothing counts as
// waiting, whether encrypted yet or not, so the server's bound on it holds;
// the WebSocket hears when it has gone out.
void tst_DemoServerTls::unsentBytesCountedOverTls()
{
    HandWrittenClient peer;
    QVERIFY(peer.open(ServerSession::MaxMessageBytes, m_serverTls, trustingTestCa(m_certificates.path("ca.pem"))));
    peer.client.setReadBufferSize(64 * 1024);
    QSignalSpy written(peer.server.get(), &QWebSocket::bytesWritten);
    const QByteArray message = pattern(16 * 1024 * 1024, 9);
    peer.server->sendBinaryMessage(message);
    peer.server->flush();
    for (int i = 0; i < 1000 && written.wait(500); ++i) {
    }
    QVERIFY2(peer.server->bytesToWrite() > 4 * 1024 * 1024, qPrintable(QString::number(peer.server->bytesToWrite())));

    written.clear();
    peer.client.setReadBufferSize(0);
    qint64 arrived = 0;
    QTRY_VERIFY_WITH_TIMEOUT((arrived += peer.client.readAll().size()) >= message.size(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.server->bytesToWrite(), 0, WaitMs);
    QVERIFY(!written.isEmpty());
}

void tst_DemoServerTls::processRefusesBadTlsOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const QString cert = m_certificates.path("server.pem");
    const QString key = m_certificates.path("server-key.pem");
    const QString junk = m_certificates.path("junk.pem");
    const QString missing = m_certificates.path("missing.pem");
    const QString together = QStringLiteral("--tls-cert and --tls-key go together");
    QTest::newRow("certificate alone") << QStringList{"--tls-cert", cert} << together;
    QTest::newRow("key alone") << QStringList{"--tls-key", key} << together;
    QTest::newRow("certificate unreadable") << QStringList{"--tls-cert", missing, "--tls-key", key}
                                            << QStringLiteral("--tls-cert: cannot read %1: ").arg(missing);
    QTest::newRow("key unreadable") << QStringList{"--tls-cert", cert, "--tls-key", missing}
                                    << QStringLiteral("--tls-key: cannot read %1: ").arg(missing);
    QTest::newRow("certificate a folder")
        << QStringList{"--tls-cert", m_certificates.dir.path(), "--tls-key", key}
        << QStringLiteral("--tls-cert: cannot read %1: not a plain file of at most 1 MiB").arg(m_certificates.dir.path());
    QTest::newRow("key a device") << QStringList{"--tls-cert", cert, "--tls-key", "/dev/zero"}
                                  << QStringLiteral("--tls-key: cannot read /dev/zero: not a plain file");
    QTest::newRow("certificate not PEM") << QStringList{"--tls-cert", junk, "--tls-key", key}
                                         << QStringLiteral("--tls-cert: no PEM certificate in %1").arg(junk);
    QTest::newRow("key not PEM") << QStringList{"--tls-cert", cert, "--tls-key", junk}
                                 << QStringLiteral("--tls-key: no PEM private key");
    QTest::newRow("certificate given as the key") << QStringList{"--tls-cert", cert, "--tls-key", cert}
                                                  << QStringLiteral("--tls-key: no PEM private key");
    QTest::newRow("key of another certificate")
        << QStringList{"--tls-cert", cert, "--tls-key", m_certificates.path("other-key.pem")}
        << QStringLiteral("--tls-key: the key in %1 does not fit the certificate in %2")
               .arg(m_certificates.path("other-key.pem"), cert);
}

// A bad TLS option or file is explained on one line and ends the program
// with exit code 2 before it listens.
void tst_DemoServerTls::processRefusesBadTlsOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QProcess process;
    process.start(QStringLiteral(RUROZI_DEMO_SERVER_BIN), QStringList{"--port", "0"} + arguments);
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QString text = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(text.startsWith(QStringLiteral("rurozi-demo-server: ") + error), qPrintable(text));
    QCOMPARE(text.count('\n'), 1);
}

// With a good pair the program documents the options, says wss:// when it
// starts, serves a client that trusts the CA and stops on SIGTERM.
void tst_DemoServerTls::processServesWss()
{
    QProcess help;
    help.start(QStringLiteral(RUROZI_DEMO_SERVER_BIN), {"--help"});
    QVERIFY(help.waitForFinished(WaitMs));
    const QString helpText = QString::fromUtf8(help.readAllStandardOutput());
    QVERIFY2(helpText.contains(QLatin1String("--tls-cert <file>")) && helpText.contains(QLatin1String("--tls-key <file>")),
             qPrintable(helpText));

    QProcess process;
    QString output;
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [&]() { output += QString::fromUtf8(process.readAllStandardOutput()); });
    process.start(QStringLiteral(RUROZI_DEMO_SERVER_BIN),
                  {"--port", "0", "--tls-cert", m_certificates.path("server.pem"), "--tls-key",
                   m_certificates.path("server-key.pem")});
    const QRegularExpression listening(QStringLiteral("listening on wss://127.0.0.1 port (\\d+), scenario "));
    QTRY_VERIFY_WITH_TIMEOUT(listening.match(output).hasMatch(), WaitMs);

    QWebSocket client;
    client.setSslConfiguration(trustingTestCa(m_certificates.path("ca.pem")));
    QSignalSpy messages(&client, &QWebSocket::binaryMessageReceived);
    client.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(listening.match(output).captured(1))));
    QVERIFY(messages.wait(WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(output.contains(QLatin1String("client #1: connected from 127.0.0.1:")), WaitMs);

    process.terminate();
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_DemoServerTls)
#include "tst_demoservertls.moc"
