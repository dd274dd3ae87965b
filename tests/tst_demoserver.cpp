#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

#include <sys/socket.h>

#include "bytefunctions.h"
#include "clientlistener.h"
#include "clientsocket.h"
#include "demoserver.h"
#include "infoobject.h"
#include "loginuser.h"
#include "objectline.h"
#include "rsakeypair.h"
#include "scenario.h"
#include "serversession.h"
#include "handwrittenclient.h"
#include "testsupport.h"
#include "websocketmessagescanner.h"

namespace {

// The client ends a connection by aborting its socket and then closing it;
// Qt warns that the close frame can no longer be written.
void expectClientCloseWarning()
{
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
}

const QString DataDir = QStringLiteral(RUROZI_TEST_DATA "/scenario/");
constexpr int WaitMs = 10000;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The four keys that together hold every value a key byte can take.
QVector<QByteArray> everyKeyByte()
{
    QVector<QByteArray> keys;
    for (int k = 0; k < 4; ++k) {
        QByteArray key;
        for (int i = 0; i < 32; ++i)
            key.append(static_cast<char>(k * 32 + i));
        keys.append(key);
    }
    return keys;
}

QByteArray demoScenario()
{
    QFile file(DataDir + QStringLiteral("demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A scenario with one object whose only device is external at the port.
QByteArray externalScenario(quint16 port)
{
    const QJsonObject device{{"name", "Внешний"}, {"modbusRTUAddr", 1}, {"kind", "external"},
                             {"host", "127.0.0.1"}, {"port", port}};
    const QJsonObject object{{"name", "Стенд"}, {"state", 1}, {"devices", QJsonArray{device}}};
    const QJsonObject root{{"users", QJsonArray{QJsonObject{{"login", "demo"}, {"password", ""}}}},
                           {"objects", QJsonArray{object}}};
    return QJsonDocument(root).toJson();
}

} // namespace

class tst_DemoServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyRecovery_data();
    void keyRecovery();
    void generatedKeyPairs();
    void malformedKeyReply_data();
    void malformedKeyReply();

    void login_data();
    void login();
    void malformedKeyReplyDropsConnection();
    void objectList();
    void connectToObject_data();
    void connectToObject();
    void builtInDeviceThroughTunnel();
    void busyObjectAndSeveralClients();
    void logLinesOfOneSession();
    void externalDevice();
    void externalDeviceUnreachable();
    void deviceResetsAsBytesArrive();

    void scannerFindsMessageEnds_data();
    void scannerFindsMessageEnds();
    void clientSocketDeliversWholeMessages_data();
    void clientSocketDeliversWholeMessages();
    void clientHeldInTheMiddleOfAMessage();

    void largeTransferWhileAnotherClientLogsIn();
    void clientHeldWhileDeviceTakesNothing();
    void deviceHeldWhileClientReadsNothing();
    void connectionDropped_data();
    void connectionDropped();
    void silentClientDroppedWithItsDevice();
    void sessionLimit();
    void destroyedDuringAHandshake();

    void processExit_data();
    void processExit();
    void processPortInUse();
    void processServesAndStopsOnTerminate();

private:
    void startServer(const QByteArray &scenarioJson);
    bool logIn(LoginUser *client, const QString &login, const QString &password);
    bool connectTo(LoginUser *client, const QString &object);
    // Logs the client in as "demo" and connects it to «Стенд», the external
    // device listening on device; the device's end of that connection, or
    // null.
    QTcpSocket *connectDevice(LoginUser *client, QTcpServer &device);
    // The server with one external device listening on device, and the
    // client connected to it as connectDevice() does; null on failure.
    QTcpSocket *startWithDevice(QTcpServer &device, LoginUser *client);

    TemporaryWorkingDir *m_workDir = nullptr;
    std::unique_ptr<DemoServer> m_server;
    QStringList m_log;
};

void tst_DemoServer::initTestCase()
{
    registerInfoObjectMetaTypes();
}

void tst_DemoServer::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
    m_log.clear();
}

void tst_DemoServer::cleanup()
{
    m_server.reset();
    delete m_workDir;
    m_workDir = nullptr;
}

void tst_DemoServer::startServer(const QByteArray &scenarioJson)
{
    Scenario scenario;
    QString error;
    QVERIFY2(Scenario::parse(scenarioJson, &scenario, &error), qPrintable(error));
    m_server = std::make_unique<DemoServer>(scenario);
    connect(m_server.get(), &DemoServer::logLine, this, [this](const QString &line) { m_log.append(line); });
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
}

bool tst_DemoServer::logIn(LoginUser *client, const QString &login, const QString &password)
{
    QSignalSpy accepted(client, &LoginUser::signal_connectedToServer);
    client->setServer(QStringLiteral("127.0.0.1"), m_server->port());
    client->setLogin(login);
    client->setPassword(password);
    client->connectToServer();
    return accepted.wait(WaitMs);
}

bool tst_DemoServer::connectTo(LoginUser *client, const QString &object)
{
    QSignalSpy connected(client, &LoginUser::signal_connectedToObject);
    client->connectToObject(object);
    return connected.wait(WaitMs);
}

QTcpSocket *tst_DemoServer::connectDevice(LoginUser *client, QTcpServer &device)
{
    if (!logIn(client, QStringLiteral("demo"), QString()) || !connectTo(client, QStringLiteral("Стенд")))
        return nullptr;
    if (!device.hasPendingConnections() && !device.waitForNewConnection(WaitMs))
        return nullptr;
    return device.nextPendingConnection();
}

QTcpSocket *tst_DemoServer::startWithDevice(QTcpServer &device, LoginUser *client)
{
    if (!device.listen(QHostAddress::LocalHost, 0))
        return nullptr;
    startServer(externalScenario(device.serverPort()));
    if (QTest::currentTestFailed())
        return nullptr;
    return connectDevice(client, device);
}

void tst_DemoServer::keyRecovery_data()
{
    QTest::addColumn<quint32>("p");
    QTest::addColumn<quint32>("q");
    QTest::newRow("smallest primes drawn") << 307u << 311u;
    QTest::newRow("largest primes drawn") << 1019u << 1021u;
    QTest::newRow("modulus just above 127") << 11u << 13u;
}

// The key a client enciphers with its own modPowBytes comes back whole, for
// every key byte value.
void tst_DemoServer::keyRecovery()
{
    QFETCH(quint32, p);
    QFETCH(quint32, q);
    const RsaKeyPair pair = RsaKeyPair::fromPrimes(p, q);
    QCOMPARE(pair.modulus(), p * q);
    for (const QByteArray &key : everyKeyByte()) {
        const QByteArray reply = modPowBytes(key, static_cast<int>(pair.publicExponent()), pair.modulus(), 4);
        QCOMPARE(pair.recoverKey(reply), key);
    }
}

// Drawn pairs keep the modulus below 2^20, so the client's four-byte
// blocks carry every value, and they recover every key byte.
void tst_DemoServer::generatedKeyPairs()
{
    for (int round = 0; round < 30; ++round) {
        const RsaKeyPair pair = RsaKeyPair::generate();
        QVERIFY(pair.modulus() < (1u << 20));
        QVERIFY(pair.modulus() > 127);
        for (const QByteArray &key : everyKeyByte()) {
            const QByteArray reply = modPowBytes(key, static_cast<int>(pair.publicExponent()), pair.modulus(), 4);
            QCOMPARE(pair.recoverKey(reply), key);
        }
    }
}

void tst_DemoServer::malformedKeyReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    const RsaKeyPair pair = RsaKeyPair::fromPrimes(1009, 1013);
    const QByteArray valid = modPowBytes(generateKey(), static_cast<int>(pair.publicExponent()), pair.modulus(), 4);
    const quint32 n = pair.modulus();
    QByteArray atModulus;
    for (const int shift : {12, 8, 4, 0})
        atModulus.append(static_cast<char>((n >> shift) & 0xFF));
    QByteArray sharedBitsDiffer = valid;
    sharedBitsDiffer[1] = static_cast<char>(sharedBitsDiffer.at(1) ^ 0x10);

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("127 bytes") << valid.left(127);
    QTest::newRow("129 bytes") << valid + '\0';
    QTest::newRow("shared bits of a block differ") << sharedBitsDiffer;
    QTest::newRow("value equal to the modulus") << atModulus + valid.mid(4);
    QTest::newRow("key byte above 127")
        << modPowBytes(QByteArray(1, char(200)), static_cast<int>(pair.publicExponent()), n, 4) + valid.mid(4);
}

// A reply that a client following the key layout cannot have written gives
// no key.
void tst_DemoServer::malformedKeyReply()
{
    QFETCH(QByteArray, reply);
    QCOMPARE(RsaKeyPair::fromPrimes(1009, 1013).recoverKey(reply), QByteArray());
}

void tst_DemoServer::login_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("Cyrillic login and password") << QStringLiteral("наладчик") << QStringLiteral("Пароль-1")
                                                 << QStringLiteral("client #1: login ok: \"наладчик\"");
    QTest::newRow("empty password") << QStringLiteral("demo") << QString()
                                    << QStringLiteral("client #1: login ok: \"demo\"");
    QTest::newRow("password differs in case")
        << QStringLiteral("наладчик") << QStringLiteral("пароль-1")
        << QStringLiteral("client #1: login refused: \"наладчик\": wrong password");
    QTest::newRow("unknown login") << QStringLiteral("гость") << QStringLiteral("Пароль-1")
                                   << QStringLiteral("client #1: login refused: \"гость\": unknown login");
}

// The real client logs in with the right password and gets the server's
// refusal text with a wrong one; either way the server logs one line.
void tst_DemoServer::login()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, logLine);
    startServer(demoScenario());
    const bool refusal = logLine.contains(QLatin1String("refused"));
    if (refusal)
        expectClientCloseWarning();
    LoginUser client;
    QSignalSpy accepted(&client, &LoginUser::signal_connectedToServer);
    QSignalSpy refused(&client, &LoginUser::signal_errorConnectToServer);
    client.setServer(QStringLiteral("127.0.0.1"), m_server->port());
    client.setLogin(login);
    client.setPassword(password);
    client.connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count() + refused.count(), 1, WaitMs);
    if (refusal)
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("Неверный логин или пароль"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(logLine), WaitMs);
}

// A key reply of the wrong size ends the connection at once, so the client
// reports a connection error instead of waiting.
void tst_DemoServer::malformedKeyReplyDropsConnection()
{
    startServer(demoScenario());
    QWebSocket socket;
    QSignalSpy messages(&socket, &QWebSocket::binaryMessageReceived);
    QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server->port())));
    QVERIFY(messages.wait(WaitMs));
    const QJsonObject request = QJsonDocument::fromJson(messages.at(0).at(0).toByteArray()).object();
    QCOMPARE(request.value("op").toString(), QStringLiteral("getPassword"));
    QVERIFY(request.value("public_a").toString().toInt() > 0);
    QVERIFY(request.value("public_b").toString().toUInt() < (1u << 20));

    const QJsonObject reply{{"op", "getPassword"}, {"data", bytesToString(QByteArray(127, 'x'))}};
    socket.sendBinaryMessage(QJsonDocument(reply).toJson());
    QVERIFY(disconnected.wait(WaitMs));
    QCOMPARE(messages.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("client #1: login refused: malformed key reply (127 bytes)")),
                             WaitMs);
}

// The client reads back every object with its Cyrillic name, state and
// devices, in the scenario's order.
void tst_DemoServer::objectList()
{
    startServer(demoScenario());
    LoginUser client;
    QVERIFY(logIn(&client, QStringLiteral("demo"), QString()));
    QSignalSpy objects(&client, &LoginUser::signal_info_objects);
    QVERIFY(client.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(objects.wait(WaitMs));

    QVector<infoObject> expected;
    for (const Scenario::Object &object : m_server->scenario().objects()) {
        infoObject info;
        info.modemIMEI = object.modemIMEI;
        info.name = object.name;
        info.state = object.state;
        for (const Scenario::Device &device : object.devices)
            info.devices.append(infoDevice{device.name, device.modbusRTUAddr});
        expected.append(info);
    }
    QCOMPARE(expected.size(), 5);
    QCOMPARE(expected.at(0).name, QStringLiteral("ПС Северная"));
    QCOMPARE(objects.at(0).at(0).value<QVector<infoObject>>(), expected);
}

void tst_DemoServer::connectToObject_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("state 1, three devices") << QStringLiteral("ПС Северная") << QString();
    QTest::newRow("state 1, no devices") << QStringLiteral("КТП Лесная") << QString();
    QTest::newRow("state 2") << QStringLiteral("ТП Школьная") << QStringLiteral("Объект «ТП Школьная» сейчас недоступен");
    QTest::newRow("state 0") << QStringLiteral("ПС Озёрная") << QStringLiteral("Объект «ПС Озёрная» сейчас недоступен");
    QTest::newRow("unknown") << QStringLiteral("ПС Нет такой")
                             << QStringLiteral("Объект «ПС Нет такой» не найден на сервере");
}

// Only a known object in state 1 is connected; the client gets the
// server's refusal text otherwise.
void tst_DemoServer::connectToObject()
{
    QFETCH(QString, object);
    QFETCH(QString, refusal);
    startServer(demoScenario());
    LoginUser client;
    QVERIFY(logIn(&client, QStringLiteral("demo"), QString()));
    QSignalSpy connected(&client, &LoginUser::signal_connectedToObject);
    QSignalSpy refused(&client, &LoginUser::signal_errorConnectToObject);
    client.connectToObject(object);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count() + refused.count(), 1, WaitMs);
    if (refusal.isEmpty()) {
        QCOMPARE(connected.count(), 1);
        QVERIFY(m_log.contains(QStringLiteral("client #1: object connected: «%1»").arg(object)));
    } else {
        QCOMPARE(refused.at(0).at(0).toString(), refusal);
        QVERIFY(m_log.contains(QStringLiteral("client #1: object refused: «%1»: %2").arg(object, refusal)));
    }
}

// Modbus requests in both framings travel through the real client to the
// simulated devices and back, and what one client writes the next reads.
void tst_DemoServer::builtInDeviceThroughTunnel()
{
    startServer(demoScenario());
    {
        LoginUser client;
        QVERIFY(logIn(&client, QStringLiteral("demo"), QString()));
        QVERIFY(connectTo(&client, QStringLiteral("ПС Северная")));
        QSignalSpy received(&client, &LoginUser::signal_receivedData);
        // Device 2 of three answers its own address only.
        QVERIFY(client.sendCommand(LoginUser::CommandTransfer, hex("000100000006 02 0300000002")));
        QVERIFY(received.wait(WaitMs));
        QCOMPARE(received.at(0).at(0).toByteArray(), hex("000100000007 02 030400150016"));
        // RTU write of 0x0102 to register 1 of device 1.
        QVERIFY(client.sendCommand(LoginUser::CommandTransfer, hex("010600010102585b")));
        QVERIFY(received.wait(WaitMs));
        QCOMPARE(received.at(1).at(0).toByteArray(), hex("010600010102585b"));
    }
    LoginUser next;
    QVERIFY(logIn(&next, QStringLiteral("demo"), QString()));
    QVERIFY(connectTo(&next, QStringLiteral("ПС Северная")));
    QSignalSpy received(&next, &LoginUser::signal_receivedData);
    QVERIFY(next.sendCommand(LoginUser::CommandTransfer, hex("000200000006 01 0300000003")));
    QVERIFY(received.wait(WaitMs));
    QCOMPARE(received.at(0).at(0).toByteArray(), hex("000200000009 01 0306000b0102000d"));
}

// An object held by one client is refused to another until released, by
// the client's disconnect request or by the client leaving; two clients
// work with two objects at once.
void tst_DemoServer::busyObjectAndSeveralClients()
{
    startServer(demoScenario());
    LoginUser first;
    LoginUser second;
    QVERIFY(logIn(&first, QStringLiteral("demo"), QString()));
    QVERIFY(logIn(&second, QStringLiteral("наладчик"), QStringLiteral("Пароль-1")));
    QVERIFY(connectTo(&first, QStringLiteral("ПС Северная")));

    QSignalSpy refused(&second, &LoginUser::signal_errorConnectToObject);
    second.connectToObject(QStringLiteral("ПС Северная"));
    QVERIFY(refused.wait(WaitMs));
    QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("Объект «ПС Северная» занят другим пользователем"));

    QVERIFY(connectTo(&second, QStringLiteral("РП Заречный")));
    QSignalSpy firstData(&first, &LoginUser::signal_receivedData);
    QSignalSpy secondData(&second, &LoginUser::signal_receivedData);
    first.sendCommand(LoginUser::CommandTransfer, hex("000100000006 03 0300000001"));
    second.sendCommand(LoginUser::CommandTransfer, hex("000100000006 01 0300000001"));
    QTRY_COMPARE_WITH_TIMEOUT(firstData.count() + secondData.count(), 2, WaitMs);
    QCOMPARE(firstData.at(0).at(0).toByteArray(), hex("000100000005 03 03020000"));
    QCOMPARE(secondData.at(0).at(0).toByteArray(), hex("000100000005 01 03020064"));

    QSignalSpy firstReleased(&first, &LoginUser::signal_disconnectedFromObject);
    first.disconnectFromObject();
    QVERIFY(firstReleased.wait(WaitMs));
    QVERIFY(connectTo(&second, QStringLiteral("ПС Северная")));

    // The second client leaves while holding the object; a third gets it.
    expectClientCloseWarning();
    second.disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("client #2: disconnected")), WaitMs);
    LoginUser third;
    QVERIFY(logIn(&third, QStringLiteral("demo"), QString()));
    QVERIFY(connectTo(&third, QStringLiteral("ПС Северная")));
}

// One session leaves one log line per event, in order.
void tst_DemoServer::logLinesOfOneSession()
{
    startServer(demoScenario());
    LoginUser client;
    QVERIFY(logIn(&client, QStringLiteral("demo"), QString()));
    QVERIFY(connectTo(&client, QStringLiteral("КТП Лесная")));
    QVERIFY(connectTo(&client, QStringLiteral("ПС Северная")));
    QSignalSpy released(&client, &LoginUser::signal_disconnectedFromObject);
    client.disconnectFromObject();
    QVERIFY(released.wait(WaitMs));
    QVERIFY(connectTo(&client, QStringLiteral("РП Заречный")));
    expectClientCloseWarning();
    client.disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("client #1: disconnected")), WaitMs);

    QVERIFY2(m_log.value(0).startsWith(QStringLiteral("client #1: connected from 127.0.0.1:")), qPrintable(m_log.value(0)));
    const QStringList expected{
        QStringLiteral("client #1: login ok: \"demo\""),
        QStringLiteral("client #1: object connected: «КТП Лесная»"),
        QStringLiteral("client #1: object disconnected: «КТП Лесная» (replaced by a new connection)"),
        QStringLiteral("client #1: object connected: «ПС Северная»"),
        QStringLiteral("client #1: object disconnected: «ПС Северная» (client asked)"),
        QStringLiteral("client #1: object connected: «РП Заречный»"),
        QStringLiteral("client #1: object disconnected: «РП Заречный» (client left)"),
        QStringLiteral("client #1: disconnected"),
    };
    QCOMPARE(m_log.mid(1), expected);
}

// An external device gets its own TCP connection: every byte value goes
// through unchanged both ways, and the device closing ends the object
// connection for the client.
void tst_DemoServer::externalDevice()
{
    QTcpServer device;
    LoginUser client;
    QTcpSocket *peer = startWithDevice(device, &client);
    QVERIFY(peer);

    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(static_cast<char>(i));
    QVERIFY(client.sendCommand(LoginUser::CommandTransfer, everyByte));
    QByteArray atDevice;
    QTRY_VERIFY_WITH_TIMEOUT((atDevice += peer->readAll()).size() >= everyByte.size(), WaitMs);
    QCOMPARE(atDevice, everyByte);

    QSignalSpy received(&client, &LoginUser::signal_receivedData);
    std::reverse(everyByte.begin(), everyByte.end());
    peer->write(everyByte);
    QByteArray atClient;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            while (!received.isEmpty())
                atClient += received.takeFirst().at(0).toByteArray();
            return atClient.size() >= everyByte.size();
        }(),
        WaitMs);
    QCOMPARE(atClient, everyByte);

    QSignalSpy ended(&client, &LoginUser::signal_disconnectedFromObject);
    peer->close();
    QVERIFY(ended.wait(WaitMs));
    QVERIFY(m_log.contains(QStringLiteral("client #1: object disconnected: «Стенд» (устройство «Внешний» "
                                          "(127.0.0.1:%1): The remote host closed the connection)")
                               .arg(device.serverPort())));
}

// An external device that cannot be reached refuses the object connection
// with the reason, and leaves the object free.
void tst_DemoServer::externalDeviceUnreachable()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    startServer(externalScenario(port));
    LoginUser client;
    QVERIFY(logIn(&client, QStringLiteral("demo"), QString()));
    QSignalSpy refused(&client, &LoginUser::signal_errorConnectToObject);
    client.connectToObject(QStringLiteral("Стенд"));
    QVERIFY(refused.wait(WaitMs));
    QCOMPARE(refused.at(0).at(0).toString(),
             QStringLiteral("Нет связи с объектом «Стенд»: устройство «Внешний» (127.0.0.1:%1): Connection refused")
                 .arg(port));
    QCOMPARE(m_server->holder(QStringLiteral("Стенд")), nullptr);
}

// A device that resets its line just as the client's bytes reach the
// server: the write that finds the line gone ends the object connection for
// the client, and the server goes on serving (it crashed when that failed
// write ended the line under the call that made it).
void tst_DemoServer::deviceResetsAsBytesArrive()
{
    QTcpServer device;
    LoginUser client;
    QTcpSocket *peer = startWithDevice(device, &client);
    QVERIFY(peer);
    const QList<QWebSocket *> sockets = m_server->findChildren<QWebSocket *>();
    QCOMPARE(sockets.size(), 1);
    // The frame is reported before its message is handed on, so the reset
    // reaches the server's side of the line before the server writes to it.
    connect(sockets.at(0), &QWebSocket::binaryFrameReceived, peer, [peer]() {
        const linger resetOnClose{ 1, 0 };
        ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        peer->abort();
    });

    QSignalSpy ended(&client, &LoginUser::signal_disconnectedFromObject);
    QVERIFY(client.sendCommand(LoginUser::CommandTransfer, QByteArray("\x01\x03\x00\x00\x00\x01", 6)));
    QVERIFY(ended.wait(WaitMs));
    QVERIFY(m_log.join(QLatin1Char('\n')).contains(QStringLiteral("client #1: object disconnected: «Стенд»")));

    QVERIFY(connectTo(&client, QStringLiteral("Стенд")));
    QVERIFY(device.hasPendingConnections() || device.waitForNewConnection(WaitMs));
}

void tst_DemoServer::scannerFindsMessageEnds_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("wholeMessagesEnd");
    QTest::addColumn<bool>("failed");
    const QByteArray one = clientFrame(2, "abc");
    const QByteArray two = clientFrame(1, "hello") + clientFrame(2, QByteArray(300, 'x'));
    const QByteArray fragmented = clientFrame(2, "ab", false) + clientFrame(9, "ping") + clientFrame(0, "cd", false) + clientFrame(0, "ef");
    const QByteArray large = clientFrame(2, QByteArray(70000, 'y'));
    QTest::newRow("one short frame") << one << qint64(one.size()) << false;
    QTest::newRow("16-bit length after a short frame") << two << qint64(two.size()) << false;
    QTest::newRow("64-bit length") << large << qint64(large.size()) << false;
    const QByteArray unmasked = clientFrame(2, "abc", true, false) + clientFrame(2, QByteArray(200, 'z'), true, false);
    QTest::newRow("unmasked frames") << unmasked << qint64(unmasked.size()) << false;
    QTest::newRow("empty frame") << clientFrame(2, QByteArray()) << qint64(6) << false;
    QTest::newRow("fragments with a ping inside end once") << fragmented << qint64(fragmented.size()) << false;
    QTest::newRow("ping between messages") << one + clientFrame(9, "p") << qint64(one.size() + 7) << false;
    QTest::newRow("second message cut short") << one + clientFrame(2, "abcdef").left(9) << qint64(one.size()) << false;
    QTest::newRow("fragmented message not finished") << one + clientFrame(2, "ab", false) + clientFrame(0, "cd", false)
                                                     << qint64(one.size()) << false;
    QTest::newRow("frame over the limit") << one + clientFrame(2, QByteArray(100001, 'x')) << qint64(one.size()) << true;
    QTest::newRow("fragments over the limit together")
        << clientFrame(2, QByteArray(60000, 'x'), false) + clientFrame(0, QByteArray(40001, 'x')) << qint64(0) << true;
}

// Message ends are found the same whether the stream comes at once, byte
// by byte, or with its payload skipped unseen; a message over the limit
// (100 000 bytes here) stops the scan.
void tst_DemoServer::scannerFindsMessageEnds()
{
    QFETCH(QByteArray, stream);
    QFETCH(qint64, wholeMessagesEnd);
    QFETCH(bool, failed);

    WebSocketMessageScanner atOnce(100000);
    QCOMPARE(atOnce.scan(stream.constData(), stream.size()), !failed);
    QCOMPARE(atOnce.wholeMessagesEnd(), wholeMessagesEnd);

    WebSocketMessageScanner byteByByte(100000);
    WebSocketMessageScanner skipping(100000);
    for (int i = 0; i < stream.size() && !byteByByte.failed(); ++i)
        byteByByte.scan(stream.constData() + i, 1);
    for (qint64 i = 0; i < stream.size() && !skipping.failed();) {
        const qint64 unseen = qMin(skipping.payloadAhead(), stream.size() - i);
        skipping.skip(unseen);
        i += unseen;
        if (i < stream.size())
            skipping.scan(stream.constData() + i++, 1);
    }
    QCOMPARE(byteByByte.failed(), failed);
    QCOMPARE(byteByByte.wholeMessagesEnd(), wholeMessagesEnd);
    QCOMPARE(skipping.failed(), failed);
    QCOMPARE(skipping.wholeMessagesEnd(), wholeMessagesEnd);
}

void tst_DemoServer::clientSocketDeliversWholeMessages_data()
{
    addWholeMessageRows();
}

// Whatever the client's frames look like, the WebSocket on a ClientSocket
// receives every message whole and in order, larger ones than the socket
// reads ahead included.
void tst_DemoServer::clientSocketDeliversWholeMessages()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArrayList, messages);
    HandWrittenClient peer;
    QVERIFY(peer.open(ServerSession::MaxMessageBytes));
    QSignalSpy received(peer.server.get(), &QWebSocket::binaryMessageReceived);
    peer.client.write(stream);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), messages.size(), WaitMs);
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(received.at(i).at(0).toByteArray() == messages.at(i), qPrintable(QString::number(i)));
}

// A client held while half of a message has arrived keeps its connection
// for longer than the 5 s after which Qt's WebSocket gives up on a frame it
// has begun to read, gets nothing while held, and the whole message once
// released.
void tst_DemoServer::clientHeldInTheMiddleOfAMessage()
{
    HandWrittenClient peer;
    QVERIFY(peer.open(ServerSession::MaxMessageBytes));
    QSignalSpy received(peer.server.get(), &QWebSocket::binaryMessageReceived);
    QSignalSpy disconnected(peer.server.get(), &QWebSocket::disconnected);
    const QByteArray message = pattern(100000);
    const QByteArray bytes = clientFrame(2, message);
    peer.client.write(bytes.left(bytes.size() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(peer.transport->unreadBytes() > 0, WaitMs);
    peer.transport->setHeld(true);
    peer.client.write(bytes.mid(bytes.size() / 2) + clientFrame(2, "next"));
    QVERIFY(!disconnected.wait(6000));
    QCOMPARE(received.count(), 0);

    peer.transport->setHeld(false);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, WaitMs);
    QVERIFY(received.at(0).at(0).toByteArray() == message);
    QCOMPARE(received.at(1).at(0).toByteArray(), QByteArray("next"));
    QCOMPARE(disconnected.count(), 0);
}

// Megabytes of requests in one transfer are answered completely and in
// order through the real client, and another client logs in meanwhile.
void tst_DemoServer::largeTransferWhileAnotherClientLogsIn()
{
    startServer(demoScenario());
    LoginUser client;
    QVERIFY(logIn(&client, QStringLiteral("demo"), QString()));
    QVERIFY(connectTo(&client, QStringLiteral("РП Заречный")));
    QByteArray requests;
    QByteArray answers;
    for (int i = 0; requests.size() < 4000000; ++i) {
        const char id[2] = {static_cast<char>(i >> 8), static_cast<char>(i)};
        requests += QByteArray(id, 2) + hex("00000006 01 0300000002");
        answers += QByteArray(id, 2) + hex("00000007 01 03040064 00c8");
    }
    QByteArray received;
    connect(&client, &LoginUser::signal_receivedData, this, [&received](const QByteArray &bytes) { received += bytes; });
    QVERIFY(client.sendCommand(LoginUser::CommandTransfer, requests));

    LoginUser other;
    QVERIFY(logIn(&other, QStringLiteral("наладчик"), QStringLiteral("Пароль-1")));
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= answers.size(), 60000);
    QVERIFY(received == answers);
}

// While an external device takes nothing, the server holds the client
// back instead of taking in what it sends, does not count the client silent
// meanwhile, and once the device reads, every byte arrives once and in
// order.
void tst_DemoServer::clientHeldWhileDeviceTakesNothing()
{
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost, 0));
    startServer(externalScenario(device.serverPort()));
    m_server->setPingInterval(50);
    m_server->setSilenceLimit(300);
    LoginUser client;
    QTcpSocket *peer = connectDevice(&client, device);
    QVERIFY(peer);
    // The fake device takes nothing beyond this until the test reads.
    peer->setReadBufferSize(64 * 1024);

    const QByteArray sent = pattern(16 * 1024 * 1024);
    for (int offset = 0; offset < sent.size(); offset += 64 * 1024)
        QVERIFY(client.sendCommand(LoginUser::CommandTransfer, sent.mid(offset, 64 * 1024)));
    const QList<ClientSocket *> transports = m_server->findChildren<ClientSocket *>();
    QCOMPARE(transports.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(transports.at(0)->isHeld(), WaitMs);

    // A second client that stops reading is dropped for its silence; the
    // held one, silent as long, is not.
    LoginUser silent;
    QVERIFY(logIn(&silent, QStringLiteral("demo"), QString()));
    silent.setReceivingPaused(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("client #2: dropped: no sign of life for 0.3 s")), WaitMs);
    QVERIFY(transports.at(0)->isHeld());
    QVERIFY(!m_log.join('\n').contains(QLatin1String("client #1: dropped")));

    peer->setReadBufferSize(0);
    QByteArray atDevice;
    QTRY_VERIFY_WITH_TIMEOUT((atDevice += peer->readAll()).size() >= sent.size(), 60000);
    QVERIFY(atDevice == sent);
    QTRY_VERIFY_WITH_TIMEOUT(!transports.at(0)->isHeld(), WaitMs);
}

// While the client reads nothing, the server stops reading its external
// device instead of taking in what the device sends; once the client reads
// again, every byte arrives once and in order.
void tst_DemoServer::deviceHeldWhileClientReadsNothing()
{
    QTcpServer device;
    LoginUser client;
    QTcpSocket *peer = startWithDevice(device, &client);
    QVERIFY(peer);
    const QList<ObjectLine *> lines = m_server->findChildren<ObjectLine *>();
    QCOMPARE(lines.size(), 1);

    QByteArray atClient;
    connect(&client, &LoginUser::signal_receivedData, this, [&atClient](const QByteArray &bytes) { atClient += bytes; });
    client.setReceivingPaused(true);
    const QByteArray sent = pattern(16 * 1024 * 1024, 3);
    peer->write(sent);
    QTRY_VERIFY_WITH_TIMEOUT(lines.at(0)->isDeliveryHeld(), WaitMs);
    client.setReceivingPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(atClient.size() >= sent.size(), 60000);
    QVERIFY(atClient == sent);
    QVERIFY(!lines.at(0)->isDeliveryHeld());
}

void tst_DemoServer::connectionDropped_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("loginTimeoutMs");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("no WebSocket handshake") << QStringLiteral("tcp") << 200
                                            << QStringLiteral("dropped: no WebSocket handshake within 0.2 s");
    QTest::newRow("no login") << QStringLiteral("websocket") << 200
                              << QStringLiteral("client #1: dropped: not logged in within 0.2 s");
    QTest::newRow("message over 16 MiB")
        << QStringLiteral("oversized") << DemoServer::DefaultLoginTimeoutMs
        << QStringLiteral("client #1: dropped: a message of more than %1 bytes").arg(ServerSession::MaxMessageBytes);
}

// A connection that does not log in in time, or sends a message over the
// limit, is closed and the reason logged.
void tst_DemoServer::connectionDropped()
{
    QFETCH(QString, client);
    QFETCH(int, loginTimeoutMs);
    QFETCH(QString, logLine);
    startServer(demoScenario());
    m_server->setLoginTimeout(loginTimeoutMs);
    QTcpSocket tcp;
    QWebSocket webSocket;
    QSignalSpy tcpClosed(&tcp, &QTcpSocket::disconnected);
    QSignalSpy webSocketClosed(&webSocket, &QWebSocket::disconnected);
    if (client == QLatin1String("tcp")) {
        tcp.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(tcpClosed.wait(WaitMs));
    } else {
        QSignalSpy messages(&webSocket, &QWebSocket::binaryMessageReceived);
        webSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server->port())));
        QVERIFY(messages.wait(WaitMs));
        if (client == QLatin1String("oversized"))
            webSocket.sendBinaryMessage(QByteArray(int(ServerSession::MaxMessageBytes) + 1, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(webSocketClosed.count(), 1, WaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_log.join('\n').contains(logLine), WaitMs);
}

// A client that stops answering pings is dropped after the silence limit
// with its object connection and the connection to the external device;
// a client that answers them stays, and so does one that holds back what the
// server sends (for a ПО that does not read) but pings the server itself.
void tst_DemoServer::silentClientDroppedWithItsDevice()
{
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost, 0));
    startServer(externalScenario(device.serverPort()));
    m_server->setPingInterval(50);
    m_server->setSilenceLimit(300);
    LoginUser silent;
    LoginUser answering;
    LoginUser pinging;
    pinging.setLivenessLimits(50, 60000, 30000);
    QVERIFY(logIn(&silent, QStringLiteral("demo"), QString()));
    QVERIFY(logIn(&answering, QStringLiteral("demo"), QString()));
    QVERIFY(logIn(&pinging, QStringLiteral("demo"), QString()));
    pinging.setReceivingPaused(true);
    QVERIFY(connectTo(&silent, QStringLiteral("Стенд")));
    QVERIFY(device.hasPendingConnections() || device.waitForNewConnection(WaitMs));
    QTcpSocket *peer = device.nextPendingConnection();
    QVERIFY(peer);
    QSignalSpy deviceClosed(peer, &QTcpSocket::disconnected);

    silent.setReceivingPaused(true);
    QVERIFY(deviceClosed.wait(WaitMs));
    const QStringList expected{
        QStringLiteral("client #1: dropped: no sign of life for 0.3 s"),
        QStringLiteral("client #1: object disconnected: «Стенд» (client dropped)"),
    };
    const int dropped = m_log.indexOf(expected.at(0));
    QVERIFY2(dropped >= 0, qPrintable(m_log.join('\n')));
    QCOMPARE(m_log.mid(dropped, 2), expected);
    QCOMPARE(m_server->holder(QStringLiteral("Стенд")), nullptr);
    // Twice the limit more, for the pinging client to have been silent
    // otherwise.
    QSignalSpy pingingLeft(&pinging, &LoginUser::signal_disconnectedFromServer);
    QVERIFY(!pingingLeft.wait(600));
    QVERIFY(!m_log.join('\n').contains(QLatin1String("client #2: dropped")));
    QVERIFY(!m_log.join('\n').contains(QLatin1String("client #3: dropped")));
    QCOMPARE(answering.socketState(), QAbstractSocket::ConnectedState);
    QCOMPARE(pinging.socketState(), QAbstractSocket::ConnectedState);
}

// Connections over the limit are refused and logged; once one leaves, a new
// client gets in.
void tst_DemoServer::sessionLimit()
{
    startServer(demoScenario());
    m_server->setMaxSessions(2);
    LoginUser first;
    LoginUser second;
    QVERIFY(logIn(&first, QStringLiteral("demo"), QString()));
    QVERIFY(logIn(&second, QStringLiteral("demo"), QString()));

    QTcpSocket third;
    QSignalSpy refused(&third, &QTcpSocket::disconnected);
    third.connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(third.waitForConnected(WaitMs));
    const quint16 thirdPort = third.localPort();
    QVERIFY(refused.wait(WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log.contains(QStringLiteral("connection from 127.0.0.1:%1 refused: 2 connections open (limit 2)").arg(thirdPort)),
        WaitMs);

    expectClientCloseWarning();
    second.disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("client #2: disconnected")), WaitMs);
    LoginUser fourth;
    QVERIFY(logIn(&fourth, QStringLiteral("demo"), QString()));
}

// A server that goes while a connection is still in its WebSocket
// handshake closes that connection quietly: the socket's last signal must
// not reach the half-destroyed server's list of handshakes.
void tst_DemoServer::destroyedDuringAHandshake()
{
    startServer(demoScenario());
    m_server->setMaxSessions(1);
    QTcpSocket pending;
    QSignalSpy closed(&pending, &QTcpSocket::disconnected);
    pending.connectToHost(QHostAddress::LocalHost, m_server->port());
    QVERIFY(pending.waitForConnected(WaitMs));
    pending.write("GET / HTTP/1.1\r\n");
    // A second connection is refused once the server holds the first.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, m_server->port());
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.filter(QStringLiteral("refused: 1 connections open")).isEmpty(), WaitMs);

    m_server.reset();
    QVERIFY(closed.wait(WaitMs));
}

void tst_DemoServer::processExit_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    const QString misspelt = DataDir + QStringLiteral("misspelt-field.json");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--scenario <file>");
    QTest::newRow("help gives the limits") << QStringList{"--help"} << 0
                                           << QStringLiteral("--silence-limit <seconds>  Seconds a client may send");
    QTest::newRow("no sessions") << QStringList{"--max-sessions", "0"} << 1
                                 << QStringLiteral("--max-sessions: not a whole number from 1 on: 0");
    QTest::newRow("ping interval not a number")
        << QStringList{"--ping-interval", "often"} << 1
        << QStringLiteral("--ping-interval: not a number of seconds from 0.001 to 86400: often");
    QTest::newRow("login timeout of 0 s") << QStringList{"--login-timeout", "0"} << 1
                                          << QStringLiteral("--login-timeout: not a number of seconds from 0.001 "
                                                            "to 86400: 0");
    QTest::newRow("port out of range") << QStringList{"--port", "65536"} << 1
                                       << QStringLiteral("--port: not a port number from 0 to 65535: 65536");
    QTest::newRow("address not an IP address") << QStringList{"--address", "localhost"} << 1
                                               << QStringLiteral("--address: not an IP address: localhost");
    QTest::newRow("bad scenario")
        << QStringList{"--scenario", misspelt} << 2
        << QStringLiteral("bad scenario: %1: objects[0] («ПС Северная»).devices[0].modbusRtuAddr: unknown field")
               .arg(misspelt);
}

// The program explains a bad start on one line and exits with its code.
void tst_DemoServer::processExit()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess process;
    process.start(QStringLiteral(RUROZI_DEMO_SERVER_BIN), arguments);
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString text = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    QVERIFY2(text.contains(output), qPrintable(text));
}

// A port already taken is reported with the port and exit code 3.
void tst_DemoServer::processPortInUse()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    process.start(QStringLiteral(RUROZI_DEMO_SERVER_BIN), {"--port", QString::number(taken.serverPort())});
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitCode(), 3);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.startsWith(QStringLiteral("rurozi-demo-server: cannot listen on 127.0.0.1 port %1: ")
                                  .arg(taken.serverPort())),
             qPrintable(error));
}

// Started on port 0 the program logs the port it got, serves a client
// there, logs its login, and stops with exit code 0 on SIGTERM.
void tst_DemoServer::processServesAndStopsOnTerminate()
{
    QProcess process;
    QString output;
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [&]() { output += QString::fromUtf8(process.readAllStandardOutput()); });
    process.start(QStringLiteral(RUROZI_DEMO_SERVER_BIN),
                  {"--port", "0", "--scenario", DataDir + QStringLiteral("demo.json")});
    const QRegularExpression listening(QStringLiteral("listening on 127.0.0.1 port (\\d+), scenario .*: 5 objects, 2 users"));
    QTRY_VERIFY_WITH_TIMEOUT(listening.match(output).hasMatch(), WaitMs);
    const int port = listening.match(output).captured(1).toInt();

    LoginUser client;
    QSignalSpy accepted(&client, &LoginUser::signal_connectedToServer);
    client.setServer(QStringLiteral("127.0.0.1"), port);
    client.setLogin(QStringLiteral("demo"));
    client.setPassword(QString());
    client.connectToServer();
    QVERIFY(accepted.wait(WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(output.contains(QStringLiteral("client #1: login ok: \"demo\"")), WaitMs);

    process.terminate();
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_DemoServer)
#include "tst_demoserver.moc"
