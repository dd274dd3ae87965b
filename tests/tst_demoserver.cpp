#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>

#include "bytefunctions.h"
#include "demoserver.h"
#include "infoobject.h"
#include "loginuser.h"
#include "rsakeypair.h"
#include "scenario.h"
#include "testsupport.h"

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

    void processExit_data();
    void processExit();
    void processPortInUse();
    void processServesAndStopsOnTerminate();

private:
    void startServer(const QByteArray &scenarioJson);
    bool logIn(LoginUser *client, const QString &login, const QString &password);
    bool connectTo(LoginUser *client, const QString &object);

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
    QVERIFY(device.listen(QHostAddress::LocalHost, 0));
    startServer(externalScenario(device.serverPort()));
    LoginUser client;
    QVERIFY(logIn(&client, QStringLiteral("demo"), QString()));
    QVERIFY(connectTo(&client, QStringLiteral("Стенд")));
    QVERIFY(device.hasPendingConnections() || device.waitForNewConnection(WaitMs));
    QTcpSocket *peer = device.nextPendingConnection();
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

void tst_DemoServer::processExit_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    const QString misspelt = DataDir + QStringLiteral("misspelt-field.json");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--scenario <file>");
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
