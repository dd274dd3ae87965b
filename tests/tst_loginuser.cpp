#include <QtTest>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

#include "fakeserver.h"
#include "loginuser.h"

using namespace ServerCodec;

// LoginUser against a fake server that runs inside
// the test on 127.0.0.1: it plays the server's side of the protocol with
// codecs of its own (not the client's byte functions) and decodes what the
// client sends.

namespace {

QByteArray sequence(int length, int start = 0)
{
    QByteArray result;
    for (int i = 0; i < length; ++i)
        result.append(static_cast<char>((start + i) & 0xFF));
    return result;
}

// ---- trace capture ------------------------------------------------------

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        g_messages.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

bool isTraceLine(const QString &line)
{
    return line.startsWith(QLatin1String("LoginUser")) || line.startsWith(QLatin1String("Operation:"))
        || line.startsWith(QLatin1String("Login"));
}

QStringList traceLines()
{
    QStringList lines;
    for (const QString &m : g_messages) {
        if (isTraceLine(m))
            lines.append(m);
    }
    return lines;
}

} // namespace

// ---- the tests ----------------------------------------------------------

class tst_LoginUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void metaObjectLayout();
    void constructionTraceAndInitialState();
    void connectOpensUrlWithDecimalPort();
    void connectWhileConnectedAbortsFirst();
    void sendCommandWhenNotConnected();
    void sendCommandWithUnknownCode();
    void commandBeforeKeyCarriesEmptyData();

    void keyReplyDecodesToSessionKey();
    void keyReplyWithNegativeExponent();
    void keyReplyBadNumbers_data();
    void keyReplyBadNumbers();
    void secondGetPasswordReplacesKey();
    void loginDocumentCarriesKeccakDigest();
    void passwordDigestIsKeccakNotSha3();
    void getLoginBeforeGetPassword();
    void loginAccepted();
    void loginRefused_data();
    void loginRefused();

    void objectListWithCyrillicNames();
    void objectListBadAnswers_data();
    void objectListBadAnswers();
    void connectToObjectAccepted();
    void connectToObjectRefused();
    void disconnectFromObjectAndServerRequest();
    void transferAllByteValuesBothWays();
    void transferOneMebibyteBothWays();

    void disconnectEmitsObjectBeforeServer();
    void disconnectWithFlagsFalseEmitsNothing();
    void clientDisconnectFromServer();
    void socketErrorOnConnect();
    void socketErrorClearsServerFlagOnly();

    void answerTimerFiresOnceWithEmptyData();
    void answerTimerStoppedByAnyMessage();
    void answerTimerNotStartedByReplies();
    void answerTimerSurvivesDisconnect();
    void answerTimerDefaultIs20Seconds();

    void textFramesHandledLikeBinary();
    void badInputIgnored_data();
    void badInputIgnored();
    void traceOfOneMessage();
    void destroyWhileConnectedEmitsNothing();

private:
    // Connects lu to server; true when both ends are open.
    bool open(LoginUser &lu, FakeServer &server);
    // Runs the key exchange; the server learns the key.
    bool exchangeKey(LoginUser &lu, FakeServer &server);
    // Full login with "ok".
    bool login(LoginUser &lu, FakeServer &server);
    // Full login, then the object "Объект" connected.
    bool loginWithObject(LoginUser &lu, FakeServer &server);
    void recordSignals(LoginUser &lu, QStringList *events);

    static bool connectedToServer(const LoginUser &lu) { return lu.mConnectedToServer; }
    static bool connectedToObject(const LoginUser &lu) { return lu.mConnectedToObject; }
    static QByteArray key(const LoginUser &lu) { return lu.mKey; }
    static QByteArray passwordHash(const LoginUser &lu) { return lu.mPasswordHash; }
    static QString nameObject(const LoginUser &lu) { return lu.mNameObject; }
    static const QTimer &timer(const LoginUser &lu) { return lu.mTimer; }
    static QWebSocket &socket(LoginUser &lu) { return lu.mWebSocket; }
};

void tst_LoginUser::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(captureHandler);
}

void tst_LoginUser::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void tst_LoginUser::init()
{
    g_messages.clear();
}

bool tst_LoginUser::open(LoginUser &lu, FakeServer &server)
{
    if (!server.isListening())
        return false;
    lu.setServer(QStringLiteral("127.0.0.1"), server.port());
    lu.connectToServer();
    if (!server.waitForPeer())
        return false;
    return QTest::qWaitFor([&lu] { return socket(lu).state() == QAbstractSocket::ConnectedState; }, 5000);
}

bool tst_LoginUser::exchangeKey(LoginUser &lu, FakeServer &server)
{
    const int before = server.frames.size();
    server.sendGetPassword(QString::number(RsaE), QString::number(RsaN));
    if (!server.waitForFrames(before + 1))
        return false;
    const QString data = server.dataString(before);
    if (server.op(before) != QLatin1String("getPassword"))
        return false;
    const QByteArray decoded = decodeKeyReply(data);
    if (decoded.isEmpty())
        return false;
    server.key = decoded;
    return decoded == key(lu);
}

bool tst_LoginUser::login(LoginUser &lu, FakeServer &server)
{
    if (!open(lu, server) || !exchangeKey(lu, server))
        return false;
    const int before = server.frames.size();
    server.sendRequest(QStringLiteral("getLogin"));
    if (!server.waitForFrames(before + 1))
        return false;
    QSignalSpy connected(&lu, &LoginUser::signal_connectedToServer);
    server.sendAnswer(QStringLiteral("getLogin_answer"), QStringLiteral("ok"));
    return QTest::qWaitFor([&connected] { return connected.count() == 1; }, 5000) && connectedToServer(lu);
}

bool tst_LoginUser::loginWithObject(LoginUser &lu, FakeServer &server)
{
    if (!login(lu, server))
        return false;
    lu.connectToObject(QStringLiteral("Объект"));
    if (!server.waitForFrames(3))
        return false;
    server.sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    return QTest::qWaitFor([&lu] { return connectedToObject(lu); }, 5000);
}

void tst_LoginUser::recordSignals(LoginUser &lu, QStringList *events)
{
    connect(&lu, &LoginUser::signal_connectedToServer, this,
            [events] { events->append(QStringLiteral("connectedToServer")); });
    connect(&lu, &LoginUser::signal_disconnectedFromServer, this,
            [events] { events->append(QStringLiteral("disconnectedFromServer")); });
    connect(&lu, &LoginUser::signal_errorConnectToServer, this,
            [events](const QString &er) { events->append(QStringLiteral("errorConnectToServer:") + er); });
    connect(&lu, &LoginUser::signal_info_objects, this, [events](const QVector<infoObject> &v) {
        events->append(QStringLiteral("info_objects:") + QString::number(v.size()));
    });
    connect(&lu, &LoginUser::signal_connectedToObject, this,
            [events] { events->append(QStringLiteral("connectedToObject")); });
    connect(&lu, &LoginUser::signal_disconnectedFromObject, this,
            [events] { events->append(QStringLiteral("disconnectedFromObject")); });
    connect(&lu, &LoginUser::signal_errorConnectToObject, this,
            [events](const QString &er) { events->append(QStringLiteral("errorConnectToObject:") + er); });
    connect(&lu, &LoginUser::signal_receivedData, this, [events](const QByteArray &d) {
        events->append(QStringLiteral("receivedData:") + QString::number(d.size()));
    });
}

// Eight public signals (indices 0..7) then the six private socket slots
// (8..13); no properties, no invokables. The controller connects to the
// signals, also by their normalised signatures.
void tst_LoginUser::metaObjectLayout()
{
    const QMetaObject &mo = LoginUser::staticMetaObject;
    const QList<QByteArray> expected{
        "signal_connectedToServer()",
        "signal_disconnectedFromServer()",
        "signal_errorConnectToServer(QString)",
        "signal_info_objects(QVector<infoObject>)",
        "signal_connectedToObject()",
        "signal_disconnectedFromObject()",
        "signal_errorConnectToObject(QString)",
        "signal_receivedData(QByteArray)",
        "slot_mWebSocket_connected()",
        "slot_mWebSocket_disconnected()",
        "slot_mWebSocket_textMessageReceived(QString)",
        "slot_mWebSocket_binaryMessageReceived(QByteArray)",
        "slot_mWebSocket_error(QAbstractSocket::SocketError)",
        "slot_mWebSocket_stateChanged(QAbstractSocket::SocketState)",
    };
    const int offset = mo.methodOffset();
    QCOMPARE(mo.methodCount() - offset, expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = mo.method(offset + i);
        QCOMPARE(method.methodSignature(), expected.at(i));
        if (i < 8) {
            QCOMPARE(method.methodType(), QMetaMethod::Signal);
            QCOMPARE(method.access(), QMetaMethod::Public);
        } else {
            QCOMPARE(method.methodType(), QMetaMethod::Slot);
            QCOMPARE(method.access(), QMetaMethod::Private);
        }
    }
    QCOMPARE(mo.propertyCount() - mo.propertyOffset(), 0);

    QCOMPARE(int(LoginUser::CommandTransfer), 0);
    QCOMPARE(int(LoginUser::CommandGetListObj), 1);
    QCOMPARE(int(LoginUser::CommandConnectToObj), 2);
    QCOMPARE(int(LoginUser::CommandDisconnectFromObj), 3);

    LoginUser lu;
    QObject receiver;
    QVERIFY(QObject::connect(&lu, SIGNAL(signal_info_objects(QVector<infoObject>)), &receiver,
                             SLOT(deleteLater())));
    QSignalSpy spy(&lu, &LoginUser::signal_info_objects);
    QVERIFY(spy.isValid());
}

void tst_LoginUser::constructionTraceAndInitialState()
{
    g_messages.clear();
    QObject parent;
    LoginUser *lu = new LoginUser(&parent);
    QCOMPARE(lu->parent(), &parent);
    QCOMPARE(traceLines(), QStringList({QStringLiteral("LoginUser constructor - start"),
                                        QStringLiteral("LoginUser constructor - stop")}));
    QCOMPARE(connectedToServer(*lu), false);
    QCOMPARE(connectedToObject(*lu), false);
    QVERIFY(key(*lu).isEmpty());
    QVERIFY(passwordHash(*lu).isEmpty());
    QVERIFY(nameObject(*lu).isEmpty());
    QVERIFY(!timer(*lu).isActive());
    QCOMPARE(socket(*lu).state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(socket(*lu).version(), QWebSocketProtocol::Version13);
    QCOMPARE(socket(*lu).origin(), QString());
    QCOMPARE(lu->answerTimeout(), 20000);
}

void tst_LoginUser::connectOpensUrlWithDecimalPort()
{
    FakeServer server;
    QVERIFY(server.isListening());
    LoginUser lu;
    g_messages.clear();
    QVERIFY(open(lu, server));
    QCOMPARE(socket(lu).requestUrl().toString(),
             QStringLiteral("ws://127.0.0.1:") + QString::number(server.port()));
    QCOMPARE(server.connections, 1);
    // Nothing is sent when the socket opens: the server leads.
    QTest::qWait(50);
    QCOMPARE(server.frames.size(), 0);

    const QStringList lines = traceLines();
    QVERIFY2(lines.contains(QStringLiteral(
                 "LoginUser::slot_mWebSocket_stateChanged - start: QAbstractSocket::ConnectingState")),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("LoginUser::slot_mWebSocket_stateChanged - stop")));
    const int start = lines.indexOf(QStringLiteral("LoginUser::slot_mWebSocket_connected - start"));
    QVERIFY(start >= 0);
    QCOMPARE(lines.value(start + 1), QStringLiteral("LoginUser::slot_mWebSocket_connected - stop"));
}

void tst_LoginUser::connectWhileConnectedAbortsFirst()
{
    FakeServer first;
    FakeServer second;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    QVERIFY(login(lu, first));

    lu.setServer(QStringLiteral("127.0.0.1"), second.port());
    lu.connectToServer();
    // The old connection went away (and was reported) before the new one opened.
    QCOMPARE(events, QStringList({QStringLiteral("connectedToServer"),
                                  QStringLiteral("disconnectedFromServer")}));
    QVERIFY(key(lu).isEmpty());
    QVERIFY(second.waitForPeer());
    QTRY_VERIFY(first.peerDisconnected);
    QCOMPARE(socket(lu).requestUrl().toString(),
             QStringLiteral("ws://127.0.0.1:") + QString::number(second.port()));
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::ConnectedState);
}

void tst_LoginUser::sendCommandWhenNotConnected()
{
    LoginUser lu;
    QCOMPARE(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()), false);
    QCOMPARE(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("x")), false);
    QVERIFY(!timer(lu).isActive());

    FakeServer server;
    lu.setServer(QStringLiteral("127.0.0.1"), server.port());
    lu.connectToServer();
    QVERIFY(socket(lu).state() != QAbstractSocket::ConnectedState);
    QCOMPARE(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()), false);
    QVERIFY(!timer(lu).isActive());
    QVERIFY(server.waitForPeer());
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::ConnectedState);
    QTest::qWait(50);
    QCOMPARE(server.frames.size(), 0);

    // connectToObject stores the name even when nothing was sent.
    LoginUser closed;
    closed.connectToObject(QStringLiteral("Объект"));
    QCOMPARE(nameObject(closed), QStringLiteral("Объект"));
    QVERIFY(!timer(closed).isActive());
    closed.disconnectFromObject();
    QVERIFY(!timer(closed).isActive());
}

void tst_LoginUser::sendCommandWithUnknownCode()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QCOMPARE(lu.sendCommand(4, QByteArrayLiteral("x")), false);
    QCOMPARE(lu.sendCommand(-1, QByteArrayLiteral("x")), false);
    QVERIFY(!timer(lu).isActive());
    QCOMPARE(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()), true);
    QVERIFY(server.waitForFrames(1));
    QCOMPARE(server.op(0), QStringLiteral("getListObj"));
}

void tst_LoginUser::commandBeforeKeyCarriesEmptyData()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(timer(lu).isActive());
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("abc")));
    QVERIFY(server.waitForFrames(2));
    QCOMPARE(server.frameIsBinary, QList<bool>({true, true}));
    QCOMPARE(server.op(0), QStringLiteral("getListObj"));
    QCOMPARE(server.op(1), QStringLiteral("transfer"));
    QVERIFY(server.message(0).contains(QStringLiteral("data")));
    QCOMPARE(server.dataString(0), QString(""));
    QCOMPARE(server.dataString(1), QString(""));
    // The envelope goes out in QJsonDocument's indented form.
    QCOMPARE(server.frames.at(0), QByteArray("{\n    \"data\": \"\",\n    \"op\": \"getListObj\"\n}\n"));
}

void tst_LoginUser::keyReplyDecodesToSessionKey()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(lu, server));
    QCOMPARE(server.frameIsBinary.at(0), true);
    QCOMPARE(server.key.size(), 32);
    for (char c : server.key)
        QVERIFY(quint8(c) < 128);
    QCOMPARE(server.message(0).keys(), QStringList({QStringLiteral("data"), QStringLiteral("op")}));
    // A replied request never starts the answer timer.
    QVERIFY(!timer(lu).isActive());
}

// public_a = -1 stands for 2^32 - 1 steps; the reply still comes at once.
void tst_LoginUser::keyReplyWithNegativeExponent()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QElapsedTimer clock;
    clock.start();
    server.sendGetPassword(QStringLiteral("-1"), QString::number(RsaN));
    QVERIFY(server.waitForFrames(1));
    const QByteArray reply = server.dataBytes(0);
    QCOMPARE(reply.size(), 128);
    const QByteArray sessionKey = key(lu);
    QCOMPARE(sessionKey.size(), 32);
    for (int i = 0; i < 32; ++i) {
        quint64 v = 0;
        QVERIFY(blockValue(reply.mid(i * 4, 4), &v));
        QCOMPARE(v, powMod(quint8(sessionKey.at(i)), 0xFFFFFFFFull, RsaN));
    }
}

void tst_LoginUser::keyReplyBadNumbers_data()
{
    QTest::addColumn<QJsonValue>("publicA");
    QTest::addColumn<QJsonValue>("publicB");
    QTest::addColumn<QByteArray>("expectedData"); // the reply's "data" as bytes

    const QJsonValue missing(QJsonValue::Undefined);
    QTest::newRow("exponent missing") << missing << QJsonValue("1000") << QByteArray();
    QTest::newRow("modulus missing") << QJsonValue("3") << missing << QByteArray();
    QTest::newRow("both missing") << missing << missing << QByteArray();
    QTest::newRow("exponent as JSON number") << QJsonValue(3) << QJsonValue("1000") << QByteArray();
    QTest::newRow("modulus as JSON number") << QJsonValue("3") << QJsonValue(1000) << QByteArray();
    QTest::newRow("exponent zero") << QJsonValue("0") << QJsonValue("1000") << QByteArray();
    QTest::newRow("modulus zero") << QJsonValue("3") << QJsonValue("0") << QByteArray();
    QTest::newRow("exponent not a number") << QJsonValue("abc") << QJsonValue("1000") << QByteArray();
    QTest::newRow("modulus too large for int") << QJsonValue("3") << QJsonValue("4294967295")
                                               << QByteArray();
    QTest::newRow("exponent null") << QJsonValue(QJsonValue::Null) << QJsonValue("1000") << QByteArray();
    QTest::newRow("modulus 1: all blocks zero") << QJsonValue("65537") << QJsonValue("1")
                                                << QByteArray(128, '\0');
}

void tst_LoginUser::keyReplyBadNumbers()
{
    QFETCH(QJsonValue, publicA);
    QFETCH(QJsonValue, publicB);
    QFETCH(QByteArray, expectedData);

    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(lu, server));
    const QByteArray oldKey = key(lu);

    QJsonObject request{{"op", "getPassword"}};
    if (!publicA.isUndefined())
        request.insert(QStringLiteral("public_a"), publicA);
    if (!publicB.isUndefined())
        request.insert(QStringLiteral("public_b"), publicB);
    server.sendJson(request);
    QVERIFY(server.waitForFrames(2));
    QCOMPARE(server.op(1), QStringLiteral("getPassword"));
    QVERIFY(server.message(1).contains(QStringLiteral("data")));
    QCOMPARE(server.dataBytes(1), expectedData);
    // The client goes on with its new key regardless.
    QCOMPARE(key(lu).size(), 32);
    QVERIFY(key(lu) != oldKey);
    QCOMPARE(socket(lu).state(), QAbstractSocket::ConnectedState);
    QVERIFY(!timer(lu).isActive());
}

void tst_LoginUser::secondGetPasswordReplacesKey()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(lu, server));
    const QByteArray first = server.key;
    QVERIFY(exchangeKey(lu, server));
    QVERIFY(server.key != first);
    // The new key is the one in use.
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(server.waitForFrames(3));
    QCOMPARE(server.payload(2), QByteArrayLiteral("blbbxVcamapks"));
}

void tst_LoginUser::loginDocumentCarriesKeccakDigest()
{
    FakeServer server;
    LoginUser lu;
    const QString password = QStringLiteral("Пароль-1\"\\");
    lu.setLogin(QStringLiteral("оператор"));
    lu.setPassword(password);
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(lu, server));
    server.sendRequest(QStringLiteral("getLogin"));
    QVERIFY(server.waitForFrames(2));
    QCOMPARE(server.op(1), QStringLiteral("getLogin"));
    QCOMPARE(server.frameIsBinary.at(1), true);
    QVERIFY(!timer(lu).isActive());

    const QByteArray document = server.payload(1);
    const QByteArray digest = QCryptographicHash::hash(utf16be(password), QCryptographicHash::Keccak_512);
    QCOMPARE(digest.size(), 64);
    QJsonObject expected{{"login", QStringLiteral("оператор")}, {"password", toByteString(digest)}};
    QCOMPARE(document, QJsonDocument(expected).toJson(QJsonDocument::Indented));

    const QJsonObject parsed = QJsonDocument::fromJson(document).object();
    QCOMPARE(parsed.value(QStringLiteral("login")).toString(), QStringLiteral("оператор"));
    QCOMPARE(fromByteString(parsed.value(QStringLiteral("password")).toString()), digest);
    QVERIFY(digest != QCryptographicHash::hash(utf16be(password), QCryptographicHash::Sha3_512));
    // The password itself is not kept.
    QCOMPARE(passwordHash(lu), digest);
}

// Known values: Keccak-512 of zero bytes (the Keccak submission) differs
// from SHA3-512 of zero bytes (FIPS 202).
void tst_LoginUser::passwordDigestIsKeccakNotSha3()
{
    LoginUser lu;
    lu.setPassword(QString());
    const QByteArray keccakEmpty = QByteArray::fromHex(
        "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
        "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
    const QByteArray sha3Empty = QByteArray::fromHex(
        "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
        "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
    QCOMPARE(passwordHash(lu), keccakEmpty);
    QVERIFY(passwordHash(lu) != sha3Empty);

    // "ab" is hashed as its UTF-16 units high byte first: 00 61 00 62.
    lu.setPassword(QStringLiteral("ab"));
    QCOMPARE(passwordHash(lu),
             QCryptographicHash::hash(QByteArray("\x00\x61\x00\x62", 4), QCryptographicHash::Keccak_512));
}

void tst_LoginUser::getLoginBeforeGetPassword()
{
    FakeServer server;
    LoginUser lu;
    lu.setLogin(QStringLiteral("user"));
    lu.setPassword(QStringLiteral("secret"));
    QVERIFY(open(lu, server));
    server.sendRequest(QStringLiteral("getLogin"));
    QVERIFY(server.waitForFrames(1));
    QCOMPARE(server.op(0), QStringLiteral("getLogin"));
    QVERIFY(server.message(0).contains(QStringLiteral("data")));
    QCOMPARE(server.dataString(0), QString(""));
}

void tst_LoginUser::loginAccepted()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    g_messages.clear();
    QVERIFY(login(lu, server));
    QCOMPARE(events, QStringList({QStringLiteral("connectedToServer")}));
    QVERIFY(connectedToServer(lu));
    QVERIFY(!connectedToObject(lu));
    const QStringList lines = traceLines();
    const int at = lines.indexOf(QStringLiteral("Operation: \"getLogin_answer\""));
    QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(at + 1), QStringLiteral("Login - ok"));
    QCOMPARE(lines.value(at + 2), QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - stop"));
    QVERIFY(lines.contains(QStringLiteral("Operation: \"getPassword\"")));
    QVERIFY(lines.contains(QStringLiteral("Operation: \"getLogin\"")));
}

void tst_LoginUser::loginRefused_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("refusal text") << QStringLiteral("Неверный логин или пароль");
    QTest::newRow("letter case") << QStringLiteral("OK");
    QTest::newRow("trailing space") << QStringLiteral("ok ");
    QTest::newRow("empty") << QString("");
}

void tst_LoginUser::loginRefused()
{
    QFETCH(QString, answer);
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(lu, server));
    server.sendRequest(QStringLiteral("getLogin"));
    QVERIFY(server.waitForFrames(2));
    g_messages.clear();
    server.sendAnswer(QStringLiteral("getLogin_answer"), answer);
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(events.at(0), QStringLiteral("errorConnectToServer:") + answer);
    QVERIFY(!connectedToServer(lu));
    // The client closes the socket itself.
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(server.peerDisconnected);
    QVERIFY(key(lu).isEmpty());
    QTest::qWait(20);
    QCOMPARE(events.size(), 1); // no disconnectedFromServer: never logged in
    const QStringList lines = traceLines();
    QVERIFY2(lines.contains(QStringLiteral("Login: \"") + answer + QLatin1Char('"')),
             qPrintable(lines.join('\n')));
}

void tst_LoginUser::objectListWithCyrillicNames()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QSignalSpy spy(&lu, &LoginUser::signal_info_objects);

    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArrayLiteral("ignored")));
    QVERIFY(timer(lu).isActive());
    QVERIFY(server.waitForFrames(3));
    QCOMPARE(server.op(2), QStringLiteral("getListObj"));
    QCOMPARE(server.payload(2), QByteArrayLiteral("blbbxVcamapks"));

    // The server's list: a JSON array of strings, each the text of one
    // object; each byte of the UTF-8 array text sits in its own unit.
    const QJsonObject first{{"modemIMEI", "356938035643809"},
                            {"name", "Подстанция «Северная»"},
                            {"state", 1},
                            {"devices", QJsonArray{QJsonObject{{"name", "Терминал РЗА"}, {"modbusRTUAddr", 1}},
                                                   QJsonObject{{"name", "Счётчик"}, {"modbusRTUAddr", 247}}}}};
    const QJsonObject second{{"modemIMEI", "1"}, {"name", "ТП-12"}, {"state", 2}};
    const QJsonArray array{QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact)),
                           QString::fromUtf8(QJsonDocument(second).toJson(QJsonDocument::Compact))};
    const QByteArray arrayText = QJsonDocument(array).toJson();
    server.sendAnswer(QStringLiteral("getListObj_answer"), toByteString(arrayText));

    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(!timer(lu).isActive());
    const QVector<infoObject> objects = spy.at(0).at(0).value<QVector<infoObject>>();
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects.at(0).modemIMEI, QStringLiteral("356938035643809"));
    QCOMPARE(objects.at(0).name, QStringLiteral("Подстанция «Северная»"));
    QCOMPARE(objects.at(0).state, 1);
    QCOMPARE(objects.at(0).devices.size(), 2);
    QCOMPARE(objects.at(0).devices.at(0).name, QStringLiteral("Терминал РЗА"));
    QCOMPARE(objects.at(0).devices.at(0).modbusRTUAddr, 1);
    QCOMPARE(objects.at(0).devices.at(1).name, QStringLiteral("Счётчик"));
    QCOMPARE(objects.at(0).devices.at(1).modbusRTUAddr, 247);
    QCOMPARE(objects.at(1).name, QStringLiteral("ТП-12"));
    QCOMPARE(objects.at(1).state, 2);
    QVERIFY(objects.at(1).devices.isEmpty());
}

void tst_LoginUser::objectListBadAnswers_data()
{
    QTest::addColumn<QByteArray>("arrayText");
    QTest::addColumn<int>("count");

    QTest::newRow("empty array") << QByteArray("[]") << 0;
    QTest::newRow("object, not an array") << QByteArray("{\"name\":\"A\"}") << 0;
    QTest::newRow("not JSON") << QByteArray("[\"{\"") << 0;
    QTest::newRow("empty text") << QByteArray() << 0;
    QTest::newRow("non-string elements") << QByteArray("[1, {\"name\":\"A\"}, null]") << 3;
}

void tst_LoginUser::objectListBadAnswers()
{
    QFETCH(QByteArray, arrayText);
    QFETCH(int, count);
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QSignalSpy spy(&lu, &LoginUser::signal_info_objects);
    server.sendAnswer(QStringLiteral("getListObj_answer"), toByteString(arrayText));
    QTRY_COMPARE(spy.count(), 1);
    const QVector<infoObject> objects = spy.at(0).at(0).value<QVector<infoObject>>();
    QCOMPARE(objects.size(), count);
    for (const infoObject &o : objects)
        QCOMPARE(o, infoObject());
    QVERIFY(connectedToServer(lu));
}

void tst_LoginUser::connectToObjectAccepted()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(login(lu, server));
    recordSignals(lu, &events);

    lu.connectToObject(QStringLiteral("Обь"));
    QCOMPARE(nameObject(lu), QStringLiteral("Обь"));
    QVERIFY(timer(lu).isActive());
    QVERIFY(server.waitForFrames(3));
    QCOMPARE(server.op(2), QStringLiteral("connectToObj"));
    // Three characters: six payload bytes, high byte first.
    QCOMPARE(server.payload(2), QByteArray("\x04\x1E\x04\x31\x04\x4C", 6));

    // An answer with an odd byte count: the last byte is ignored.
    QByteArray odd = xorWith(utf16be(QStringLiteral("ok")) + QByteArray(1, '\x01'), server.key);
    server.sendRequest(QStringLiteral("connectToObj_answer"), toByteString(odd));
    QTRY_COMPARE(events, QStringList({QStringLiteral("connectedToObject")}));
    QVERIFY(connectedToObject(lu));
    QVERIFY(!timer(lu).isActive());
}

// A refusal is reported first; the handler runs before the client's own
// "getListObj" goes out.
void tst_LoginUser::connectToObjectRefused()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(login(lu, server));
    recordSignals(lu, &events);
    bool timerActiveInHandler = true;
    connect(&lu, &LoginUser::signal_errorConnectToObject, this, [&](const QString &) {
        timerActiveInHandler = timer(lu).isActive();
        lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("from the handler"));
    });

    lu.connectToObject(QStringLiteral("Объект 7"));
    QVERIFY(server.waitForFrames(3));
    server.sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("Объект занят"));
    QTRY_COMPARE(events, QStringList({QStringLiteral("errorConnectToObject:Объект занят")}));
    QVERIFY(!connectedToObject(lu));
    QVERIFY(!timerActiveInHandler);
    QVERIFY(server.waitForFrames(5));
    QCOMPARE(server.op(3), QStringLiteral("transfer"));
    QCOMPARE(server.payload(3), QByteArrayLiteral("from the handler"));
    QCOMPARE(server.op(4), QStringLiteral("getListObj"));
    QCOMPARE(server.payload(4), QByteArrayLiteral("blbbxVcamapks"));
    // The automatic request restarts the answer timer.
    QVERIFY(timer(lu).isActive());
    QCOMPARE(nameObject(lu), QStringLiteral("Объект 7"));
}

void tst_LoginUser::disconnectFromObjectAndServerRequest()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(loginWithObject(lu, server));
    recordSignals(lu, &events);

    lu.disconnectFromObject();
    QVERIFY(server.waitForFrames(4));
    QCOMPARE(server.op(3), QStringLiteral("disconnectFromObj"));
    QCOMPARE(server.payload(3), utf16be(QStringLiteral("Объект")));
    QVERIFY(connectedToObject(lu)); // until the server acts
    QVERIFY(timer(lu).isActive());

    // An answer to "disconnectFromObj" is not handled.
    server.sendAnswer(QStringLiteral("disconnectFromObj_answer"), QStringLiteral("ok"));
    QTRY_VERIFY(!timer(lu).isActive());
    QVERIFY(connectedToObject(lu));
    QCOMPARE(events, QStringList());

    server.sendRequest(QStringLiteral("disconnectFromObj"));
    QTRY_COMPARE(events, QStringList({QStringLiteral("disconnectedFromObject")}));
    QVERIFY(!connectedToObject(lu));
    QVERIFY(connectedToServer(lu));
}

void tst_LoginUser::transferAllByteValuesBothWays()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server)); // no object connection: transfer works regardless
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    const QByteArray all = sequence(256);
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, all));
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, all));
    QVERIFY(server.waitForFrames(4));
    QCOMPARE(server.op(2), QStringLiteral("transfer"));
    QVERIFY(isByteString(server.dataString(2)));
    QCOMPARE(server.payload(2), all);
    // The key index restarts at 0 for every message.
    QCOMPARE(server.dataString(3), server.dataString(2));

    server.sendTransfer(all);
    QByteArray reversed = all;
    std::reverse(reversed.begin(), reversed.end());
    server.sendTransfer(reversed);
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(0).at(0).toByteArray(), all);
    QCOMPARE(received.at(1).at(0).toByteArray(), reversed);

    // Units above U+00FF in "data" keep only their low 8 bits.
    QString wide = toByteString(xorWith(all, server.key));
    for (QChar &c : wide)
        c = QChar(ushort(c.unicode() | 0x0400));
    server.sendRequest(QStringLiteral("transfer"), wide);
    QTRY_COMPARE(received.count(), 3);
    QCOMPARE(received.at(2).at(0).toByteArray(), all);
}

void tst_LoginUser::transferOneMebibyteBothWays()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(20211014);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(generator.bounded(256));

    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, block));
    QVERIFY(server.waitForFrames(3, 30000));
    QCOMPARE(server.payload(2), block);

    server.sendTransfer(block);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
    QCOMPARE(received.at(0).at(0).toByteArray(), block);
    QTest::qWait(20);
    QCOMPARE(received.count(), 1); // one message, one signal
}

void tst_LoginUser::disconnectEmitsObjectBeforeServer()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(loginWithObject(lu, server));
    recordSignals(lu, &events);

    server.peer->close();
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(events, QStringList({QStringLiteral("disconnectedFromObject"),
                                      QStringLiteral("disconnectedFromServer")}));
    QVERIFY(key(lu).isEmpty());
    QVERIFY(!connectedToServer(lu));
    QVERIFY(!connectedToObject(lu));
    QCOMPARE(nameObject(lu), QStringLiteral("Объект"));

    // The emptied key shows on the wire after a new connection.
    QVERIFY(open(lu, server));
    const int before = server.frames.size();
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(server.waitForFrames(before + 1));
    QCOMPARE(server.dataString(before), QString(""));
}

void tst_LoginUser::disconnectWithFlagsFalseEmitsNothing()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(lu, server));
    g_messages.clear();
    server.peer->close();
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(20);
    QCOMPARE(events, QStringList());
    QVERIFY(key(lu).isEmpty());
    const QStringList lines = traceLines();
    const int start = lines.indexOf(QStringLiteral("LoginUser::slot_mWebSocket_disconnected - start"));
    QVERIFY2(start >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(start + 1), QStringLiteral("LoginUser::slot_mWebSocket_disconnected - stop"));
}

void tst_LoginUser::clientDisconnectFromServer()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(loginWithObject(lu, server));
    recordSignals(lu, &events);

    lu.disconnectFromServer();
    QTRY_COMPARE(events, QStringList({QStringLiteral("disconnectedFromObject"),
                                      QStringLiteral("disconnectedFromServer")}));
    QCOMPARE(socket(lu).state(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(server.peerDisconnected);
    QVERIFY(key(lu).isEmpty());
    QCOMPARE(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("x")), false);

    // Calling it again, or on a closed socket, does nothing harmful.
    lu.disconnectFromServer();
    QCOMPARE(events.size(), 2);
}

void tst_LoginUser::socketErrorOnConnect()
{
    // A port on which nobody listens any more.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    g_messages.clear();
    lu.setServer(QStringLiteral("127.0.0.1"), port);
    lu.connectToServer();
    QTRY_VERIFY(!events.isEmpty());
    QCOMPARE(events.first(), QStringLiteral("errorConnectToServer:Ошибка подлкючения к серверу: ")
                                 + socket(lu).errorString());
    QVERIFY(!socket(lu).errorString().isEmpty());
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(20);
    QCOMPARE(events.size(), 1);
    QVERIFY(!connectedToServer(lu));

    const QStringList lines = traceLines();
    QVERIFY2(lines.contains(QStringLiteral(
                 "LoginUser::slot_mWebSocket_error - start: QAbstractSocket::ConnectionRefusedError")),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("LoginUser::slot_mWebSocket_error - stop")));
}

// An error clears the server flag only: the disconnect that follows reports
// the object, not the server.
void tst_LoginUser::socketErrorClearsServerFlagOnly()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(loginWithObject(lu, server));
    recordSignals(lu, &events);

    QVERIFY(QMetaObject::invokeMethod(&lu, "slot_mWebSocket_error",
                                      Q_ARG(QAbstractSocket::SocketError,
                                            QAbstractSocket::NetworkError)));
    QCOMPARE(events.size(), 1);
    QVERIFY(events.at(0).startsWith(QStringLiteral("errorConnectToServer:Ошибка подлкючения к серверу: ")));
    QVERIFY(!connectedToServer(lu));
    QVERIFY(connectedToObject(lu));
    // The socket is not closed by the error.
    QCOMPARE(socket(lu).state(), QAbstractSocket::ConnectedState);

    server.peer->close();
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events.at(1), QStringLiteral("disconnectedFromObject"));
    QTest::qWait(20);
    QCOMPARE(events.size(), 2);
}

void tst_LoginUser::answerTimerFiresOnceWithEmptyData()
{
    FakeServer server;
    LoginUser lu;
    lu.setAnswerTimeoutForTesting(100);
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(timer(lu).isActive());
    QCOMPARE(timer(lu).interval(), 100);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray());
    QVERIFY(!timer(lu).isActive());
    QTest::qWait(300);
    QCOMPARE(received.count(), 1);
    // Nothing was sent and nothing changed.
    QCOMPARE(server.frames.size(), 3);
    QVERIFY(connectedToServer(lu));
}

void tst_LoginUser::answerTimerStoppedByAnyMessage()
{
    FakeServer server;
    LoginUser lu;
    lu.setAnswerTimeoutForTesting(200);
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("ping")));
    // An ignored message counts as an answer too.
    server.sendRequest(QStringLiteral("nothingToSee"));
    QTRY_VERIFY(!timer(lu).isActive());
    QTest::qWait(400);
    QCOMPARE(received.count(), 0);

    // So does a message that is not even JSON.
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("ping")));
    server.sendRaw(QByteArray("not json"));
    QTRY_VERIFY(!timer(lu).isActive());
    QTest::qWait(400);
    QCOMPARE(received.count(), 0);

    // A second command restarts it from the full interval.
    lu.setAnswerTimeoutForTesting(2000);
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("a")));
    QTest::qWait(600);
    QVERIFY(timer(lu).isActive());
    // (a coarse timer: its remaining time is only good to about 5 %)
    QVERIFY(timer(lu).remainingTime() <= 1700);
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("b")));
    QVERIFY(timer(lu).remainingTime() >= 1800);
    QCOMPARE(received.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray());
}

void tst_LoginUser::answerTimerNotStartedByReplies()
{
    FakeServer server;
    LoginUser lu;
    lu.setAnswerTimeoutForTesting(100);
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);
    QVERIFY(login(lu, server));
    QVERIFY(!timer(lu).isActive());
    QVERIFY(exchangeKey(lu, server));
    server.sendRequest(QStringLiteral("getLogin"));
    QVERIFY(server.waitForFrames(4));
    QVERIFY(!timer(lu).isActive());
    QTest::qWait(300);
    QCOMPARE(received.count(), 0);
}

void tst_LoginUser::answerTimerSurvivesDisconnect()
{
    FakeServer server;
    LoginUser lu;
    lu.setAnswerTimeoutForTesting(300);
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    server.peer->abort();
    QTRY_COMPARE(socket(lu).state(), QAbstractSocket::UnconnectedState);
    QVERIFY(timer(lu).isActive());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray());
}

void tst_LoginUser::answerTimerDefaultIs20Seconds()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(timer(lu).isActive());
    QCOMPARE(timer(lu).interval(), 20000);
    QCOMPARE(int(LoginUser::AnswerTimeoutMs), 20000);
}

void tst_LoginUser::textFramesHandledLikeBinary()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    lu.setLogin(QStringLiteral("user"));
    lu.setPassword(QStringLiteral("secret"));
    QVERIFY(open(lu, server));

    server.sendGetPassword(QString::number(RsaE), QString::number(RsaN), true);
    QVERIFY(server.waitForFrames(1));
    QCOMPARE(server.frameIsBinary.at(0), true); // replies are always binary
    QByteArray decoded;
    const QByteArray reply = server.dataBytes(0);
    QCOMPARE(reply.size(), 128);
    for (int i = 0; i < 32; ++i) {
        quint64 v = 0;
        QVERIFY(blockValue(reply.mid(i * 4, 4), &v));
        decoded.append(char(powMod(v, rsaD(), RsaN)));
    }
    QCOMPARE(decoded, key(lu));
    server.key = decoded;

    server.sendRequest(QStringLiteral("getLogin"), QString(), true);
    QVERIFY(server.waitForFrames(2));
    QCOMPARE(QJsonDocument::fromJson(server.payload(1)).object().value(QStringLiteral("login")).toString(),
             QStringLiteral("user"));

    g_messages.clear();
    server.sendAnswer(QStringLiteral("getLogin_answer"), QStringLiteral("ok"), true);
    QTRY_COMPARE(events, QStringList({QStringLiteral("connectedToServer")}));
    QCOMPARE(traceLines(),
             QStringList({QStringLiteral("LoginUser::slot_mWebSocket_textMessageReceived - start"),
                          QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - start"),
                          QStringLiteral("Operation: \"getLogin_answer\""),
                          QStringLiteral("Login - ok"),
                          QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - stop"),
                          QStringLiteral("LoginUser::slot_mWebSocket_textMessageReceived - stop")}));

    QSignalSpy received(&lu, &LoginUser::signal_receivedData);
    server.sendTransfer(sequence(256), true);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), sequence(256));
}

// Each row: one frame from the server while logged in; what it must cause
// (events), and that the session is intact afterwards.
void tst_LoginUser::badInputIgnored_data()
{
    QTest::addColumn<QByteArray>("frame"); // the raw document the server sends
    QTest::addColumn<bool>("textFrame");
    QTest::addColumn<QStringList>("events");

    const QStringList none;
    QTest::newRow("invalid JSON") << QByteArray("{\"op\":\"transfer\",") << false << none;
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xfd") << false << none;
    QTest::newRow("empty frame") << QByteArray() << false << none;
    QTest::newRow("JSON array") << QByteArray("[{\"op\":\"disconnectFromObj\"}]") << false << none;
    QTest::newRow("JSON number") << QByteArray("42") << false << none;
    QTest::newRow("JSON array as text frame") << QByteArray("[1,2]") << true << none;
    QTest::newRow("op missing") << QByteArray("{\"data\":\"\"}") << false << none;
    QTest::newRow("op a number") << QByteArray("{\"op\":7,\"data\":\"\"}") << false << none;
    QTest::newRow("op an object") << QByteArray("{\"op\":{\"op\":\"transfer\"}}") << false << none;
    QTest::newRow("op empty") << QByteArray("{\"op\":\"\"}") << false << none;
    QTest::newRow("op _answer alone") << QByteArray("{\"op\":\"_answer\",\"data\":\"\"}") << false << none;
    QTest::newRow("op after getLogin_answer")
        << QByteArray("{\"op\":\"getLogin_answerX\",\"data\":\"\"}") << false << none;
    QTest::newRow("op in other case") << QByteArray("{\"op\":\"Transfer\",\"data\":\"\"}") << false << none;
    QTest::newRow("unknown answer") << QByteArray("{\"op\":\"transfer_answer\",\"data\":\"\"}") << false
                                    << none;
    QTest::newRow("transfer without data") << QByteArray("{\"op\":\"transfer\"}") << false
                                           << QStringList({"receivedData:0"});
    QTest::newRow("transfer with numeric data") << QByteArray("{\"op\":\"transfer\",\"data\":12}") << false
                                                << QStringList({"receivedData:0"});
    QTest::newRow("object list without data") << QByteArray("{\"op\":\"getListObj_answer\"}") << false
                                              << QStringList({"info_objects:0"});
    QTest::newRow("object list data an array")
        << QByteArray("{\"op\":\"getListObj_answer\",\"data\":[\"x\"]}") << false
        << QStringList({"info_objects:0"});
}

void tst_LoginUser::badInputIgnored()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, textFrame);
    QFETCH(QStringList, events);

    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QStringList seen;
    recordSignals(lu, &seen);
    const QByteArray keyBefore = key(lu);

    QSignalSpy any(&lu, &LoginUser::signal_receivedData);
    server.sendRaw(frame, textFrame);
    // A marker message after the bad one shows that the bad one was handled.
    server.sendTransfer(QByteArrayLiteral("marker"));
    QTRY_COMPARE(seen.size(), events.size() + 1);
    QCOMPARE(seen.mid(0, events.size()), events);
    QCOMPARE(seen.last(), QStringLiteral("receivedData:6"));
    QCOMPARE(any.last().at(0).toByteArray(), QByteArrayLiteral("marker"));

    QVERIFY(connectedToServer(lu));
    QVERIFY(!connectedToObject(lu));
    QCOMPARE(key(lu), keyBefore);
    QCOMPARE(socket(lu).state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.frames.size(), 2); // nothing replied
}

void tst_LoginUser::traceOfOneMessage()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);
    g_messages.clear();
    server.sendTransfer(QByteArrayLiteral("x"));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(traceLines(),
             QStringList({QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - start"),
                          QStringLiteral("Operation: \"transfer\""),
                          QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - stop")}));

    // More unusual characters in the name are written as QDebug quotes them.
    g_messages.clear();
    server.sendRequest(QStringLiteral("Операция"));
    QTRY_VERIFY(traceLines().size() >= 3);
    QCOMPARE(traceLines().at(1), QStringLiteral("Operation: \"Операция\""));
}

// The controller deletes its session client first thing in its destructor;
// nothing may reach it from the dying socket.
void tst_LoginUser::destroyWhileConnectedEmitsNothing()
{
    FakeServer server;
    auto *lu = new LoginUser;
    QStringList events;
    QVERIFY(login(*lu, server));
    lu->connectToObject(QStringLiteral("Объект"));
    QVERIFY(server.waitForFrames(3));
    server.sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    QTRY_VERIFY(connectedToObject(*lu));
    recordSignals(*lu, &events);
    QVERIFY(lu->sendCommand(LoginUser::CommandGetListObj, QByteArray()));

    delete lu;
    QCOMPARE(events, QStringList());
    QTRY_VERIFY(server.peerDisconnected);
    QTest::qWait(20);
    QCOMPARE(events, QStringList());
}

QTEST_GUILESS_MAIN(tst_LoginUser)
#include "tst_loginuser.moc"
