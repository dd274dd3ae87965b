#include <QTimer>
#include <QtTest>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QWebSocket>

#include <memory>

#include "fakeserver.h"
#include "loginuser.h"
#include "testsupport.h"

using namespace ServerCodec;

// LoginUser against a fake server that runs inside
// the test on 127.0.0.1: it plays the server's side of the protocol with
// codecs of its own (not the client's byte functions) and decodes what the
// client sends. Nothing is proven by waiting: the server's messages reach the
// client in order, so a marker message sent after the one under test shows
// that the earlier one has been handled, and a stopped answer timer shows
// that no empty delivery can follow.

namespace {

const char SessionCategory[] = "rurozi.session";

QByteArray sequence(int length, int start = 0)
{
    QByteArray result;
    for (int i = 0; i < length; ++i)
        result.append(static_cast<char>((start + i) & 0xFF));
    return result;
}

// ---- trace capture ------------------------------------------------------

// Every debug line that reaches the message handler, with its category.
struct TraceLine
{
    QString category;
    QString text;
};
QList<TraceLine> g_messages;
QtMessageHandler g_previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        g_messages.append({QString::fromLatin1(context.category), message});
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The session client's trace lines, in order.
QStringList traceLines()
{
    QStringList lines;
    for (const TraceLine &m : qAsConst(g_messages)) {
        if (m.category == QLatin1String(SessionCategory))
            lines.append(m.text);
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
    void cleanup();

    void metaObjectLayout();
    void constructionTraceAndInitialState();
    void traceFollowsLoggingRules_data();
    void traceFollowsLoggingRules();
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
    void loginDocumentCarriesKeccakDigest_data();
    void loginDocumentCarriesKeccakDigest();
    void getLoginBeforeGetPassword();
    void loginAccepted();
    void loginRefused_data();
    void loginRefused();

    void objectListWithCyrillicNames();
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

    void unaskedAnswersChangeNothing_data();
    void unaskedAnswersChangeNothing();
    void objectAnswersMatchRequests();
    void sessionEndsWithReason_data();
    void sessionEndsWithReason();
    void heldReadingSuspendsTheSilenceLimit();
    void pauseInsideAFrameOutlastsTheFrameWait();
    void floodIsTakenInOverManyTurns();

private:
    // Connects lu to server; true when both ends are open.
    bool open(LoginUser &lu, FakeServer &server);
    // Runs the key exchange; the server learns the key from the reply.
    static bool exchangeKey(FakeServer &server, bool textFrame = false);
    // Full login with "ok".
    bool login(LoginUser &lu, FakeServer &server);
    // Full login, then the object "Объект" connected.
    bool loginWithObject(LoginUser &lu, FakeServer &server);
    // The session key the client holds, as the server sees it.
    static bool keyInUse(LoginUser &lu, FakeServer &server, QByteArray *key);
    // A new connection on which the client shows that it holds no key.
    bool reopenHoldsNoKey(LoginUser &lu, FakeServer &server);
    void recordSignals(LoginUser &lu, QStringList *events);

    std::unique_ptr<TemporaryWorkingDir> m_workDir;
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
    m_workDir = std::make_unique<TemporaryWorkingDir>();
    QVERIFY(m_workDir->isValid());
    g_messages.clear();
}

void tst_LoginUser::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
    m_workDir.reset();
}

bool tst_LoginUser::open(LoginUser &lu, FakeServer &server)
{
    if (!server.isListening())
        return false;
    lu.setServer(QStringLiteral("127.0.0.1"), server.port());
    lu.connectToServer();
    if (!server.waitForPeer())
        return false;
    return QTest::qWaitFor([&lu] { return lu.socketState() == QAbstractSocket::ConnectedState; }, 5000);
}

bool tst_LoginUser::exchangeKey(FakeServer &server, bool textFrame)
{
    const int before = server.frames.size();
    server.sendGetPassword(QString::number(RsaE), QString::number(RsaN), textFrame);
    if (!server.waitForFrames(before + 1))
        return false;
    if (server.op(before) != QLatin1String("getPassword"))
        return false;
    const QByteArray decoded = decodeKeyReply(server.dataString(before));
    server.key = decoded;
    return !decoded.isEmpty();
}

bool tst_LoginUser::login(LoginUser &lu, FakeServer &server)
{
    if (!open(lu, server) || !exchangeKey(server))
        return false;
    const int before = server.frames.size();
    server.sendRequest(QStringLiteral("getLogin"));
    if (!server.waitForFrames(before + 1))
        return false;
    QSignalSpy connected(&lu, &LoginUser::signal_connectedToServer);
    server.sendAnswer(QStringLiteral("getLogin_answer"), QStringLiteral("ok"));
    return QTest::qWaitFor([&connected] { return connected.count() == 1; }, 5000) && lu.isConnectedToServer();
}

bool tst_LoginUser::loginWithObject(LoginUser &lu, FakeServer &server)
{
    if (!login(lu, server))
        return false;
    lu.connectToObject(QStringLiteral("Объект"));
    if (!server.waitForFrames(3))
        return false;
    server.sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    return QTest::qWaitFor([&lu] { return lu.isConnectedToObject(); }, 5000);
}

// Thirty-two zero bytes sent as "transfer" go out as the key itself (empty
// while there is none). Starts the answer timer, as every command does.
bool tst_LoginUser::keyInUse(LoginUser &lu, FakeServer &server, QByteArray *key)
{
    const int before = server.frames.size();
    if (!lu.sendCommand(LoginUser::CommandTransfer, QByteArray(32, '\0')) || !server.waitForFrames(before + 1)
        || server.op(before) != QLatin1String("transfer"))
        return false;
    *key = server.dataBytes(before);
    return true;
}

// Opens a new connection to server and has the client send "getListObj",
// whose data is empty while the client holds no key. Opening takes many
// turns of the event loop, so whatever the earlier connection left queued
// has been handled by then too.
bool tst_LoginUser::reopenHoldsNoKey(LoginUser &lu, FakeServer &server)
{
    if (!open(lu, server))
        return false;
    const int before = server.frames.size();
    return lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()) && server.waitForFrames(before + 1)
        && server.op(before) == QLatin1String("getListObj")
        && server.message(before).contains(QStringLiteral("data")) && server.dataString(before).isEmpty();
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

// Eight public signals (indices 0..7) as they always were, the certificate
// refusal (8), then the seven private socket slots (9..15); no properties,
// no invokables. The controller connects to the signals, also by their
// normalised signatures.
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
        "signal_certificateRefused(CertificateInfo)",
        "slot_mWebSocket_connected()",
        "slot_mWebSocket_disconnected()",
        "slot_mWebSocket_textMessageReceived(QString)",
        "slot_mWebSocket_binaryMessageReceived(QByteArray)",
        "slot_mWebSocket_error(QAbstractSocket::SocketError)",
        "slot_mWebSocket_stateChanged(QAbstractSocket::SocketState)",
        "slot_mWebSocket_sslErrors(QList<QSslError>)",
    };
    const int offset = mo.methodOffset();
    QCOMPARE(mo.methodCount() - offset, expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = mo.method(offset + i);
        QCOMPARE(method.methodSignature(), expected.at(i));
        if (i < 9) {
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

// A new client traces its construction under rurozi.session and starts
// unconnected, with the 20 s answer time and no command waiting.
void tst_LoginUser::constructionTraceAndInitialState()
{
    QObject parent;
    LoginUser *lu = new LoginUser(&parent);
    QCOMPARE(lu->parent(), &parent);
    QCOMPARE(traceLines(), QStringList({QStringLiteral("LoginUser constructor - start"),
                                        QStringLiteral("LoginUser constructor - stop")}));
    QCOMPARE(lu->isConnectedToServer(), false);
    QCOMPARE(lu->isConnectedToObject(), false);
    QVERIFY(!lu->answerTimerActive());
    QCOMPARE(lu->socketState(), QAbstractSocket::UnconnectedState);
    QCOMPARE(lu->answerTimeout(), 20000);
}

// Each row: logging rules set before the client is made; the whole login
// and disconnection is traced with the same lines as ever, or not at all.
void tst_LoginUser::traceFollowsLoggingRules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("traced");

    QTest::newRow("no rules: on by default") << QString() << true;
    QTest::newRow("session debug off") << QStringLiteral("rurozi.session.debug=false") << false;
    QTest::newRow("another category off") << QStringLiteral("rurozi.ui.debug=false") << true;
}

// The trace is on unless the rules switch rurozi.session's debug output off.
void tst_LoginUser::traceFollowsLoggingRules()
{
    QFETCH(QString, rules);
    QFETCH(bool, traced);

    QLoggingCategory::setFilterRules(rules);
    FakeServer server;
    {
        LoginUser lu;
        QVERIFY(login(lu, server));
        lu.disconnectFromServer();
        QCOMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    }

    const QStringList lines = traceLines();
    if (!traced) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
        return;
    }
    const QStringList expected{
        QStringLiteral("LoginUser constructor - start"),
        QStringLiteral("LoginUser constructor - stop"),
        QStringLiteral("LoginUser::slot_mWebSocket_stateChanged - start: QAbstractSocket::ConnectingState"),
        QStringLiteral("LoginUser::slot_mWebSocket_stateChanged - stop"),
        QStringLiteral("LoginUser::slot_mWebSocket_connected - start"),
        QStringLiteral("LoginUser::slot_mWebSocket_connected - stop"),
        QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - start"),
        QStringLiteral("Operation: \"getPassword\""),
        QStringLiteral("Operation: \"getLogin\""),
        QStringLiteral("Operation: \"getLogin_answer\""),
        QStringLiteral("Login - ok"),
        QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - stop"),
        QStringLiteral("LoginUser::slot_mWebSocket_disconnected - start"),
        QStringLiteral("LoginUser::slot_mWebSocket_disconnected - stop"),
    };
    for (const QString &line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" missing from:\n") + lines.join('\n')));
}

// The client opens ws://<address>:<decimal port> with protocol version 13
// and no Origin, and sends nothing until the server speaks.
void tst_LoginUser::connectOpensUrlWithDecimalPort()
{
    FakeServer server;
    QVERIFY(server.isListening());
    LoginUser lu;
    g_messages.clear();
    QVERIFY(open(lu, server));
    QCOMPARE(server.connections, 1);
    QCOMPARE(server.peer->requestUrl().host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(server.peer->requestUrl().port(), int(server.port()));
    QCOMPARE(server.peer->version(), QWebSocketProtocol::Version13);
    QCOMPARE(server.peer->origin(), QString());
    // The first frame the server gets is the reply to its own first message.
    QVERIFY(exchangeKey(server));
    QCOMPARE(server.frames.size(), 1);

    const QStringList lines = traceLines();
    QVERIFY2(lines.contains(QStringLiteral(
                 "LoginUser::slot_mWebSocket_stateChanged - start: QAbstractSocket::ConnectingState")),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("LoginUser::slot_mWebSocket_stateChanged - stop")));
    const int start = lines.indexOf(QStringLiteral("LoginUser::slot_mWebSocket_connected - start"));
    QVERIFY(start >= 0);
    QCOMPARE(lines.value(start + 1), QStringLiteral("LoginUser::slot_mWebSocket_connected - stop"));
}

// Connecting again while logged in reports the old session's end before the
// new connection opens, and the old key is not carried over.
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
    QVERIFY(second.waitForPeer());
    QTRY_VERIFY(first.peerDisconnected);
    QCOMPARE(second.connections, 1);
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::ConnectedState);
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(second.waitForFrames(1));
    QCOMPARE(second.dataString(0), QString(""));
}

// Without an open socket no command goes out, none starts the answer timer,
// and none is sent later once the socket opens; connectToObject still keeps
// the name for the next disconnectFromObject.
void tst_LoginUser::sendCommandWhenNotConnected()
{
    LoginUser lu;
    QCOMPARE(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()), false);
    QCOMPARE(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("x")), false);
    QVERIFY(!lu.answerTimerActive());

    FakeServer server;
    lu.setServer(QStringLiteral("127.0.0.1"), server.port());
    lu.connectToServer();
    QVERIFY(lu.socketState() != QAbstractSocket::ConnectedState);
    QCOMPARE(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()), false);
    QVERIFY(!lu.answerTimerActive());
    QVERIFY(server.waitForPeer());
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::ConnectedState);
    // The first frame the server gets is the reply to its own first message.
    QVERIFY(exchangeKey(server));
    QCOMPARE(server.frames.size(), 1);

    LoginUser closed;
    closed.connectToObject(QStringLiteral("Объект"));
    QVERIFY(!closed.answerTimerActive());
    closed.disconnectFromObject();
    QVERIFY(!closed.answerTimerActive());
    FakeServer later;
    QVERIFY(open(closed, later));
    QVERIFY(exchangeKey(later));
    closed.disconnectFromObject();
    QVERIFY(later.waitForFrames(2));
    QCOMPARE(later.op(1), QStringLiteral("disconnectFromObj"));
    QCOMPARE(later.payload(1), utf16be(QStringLiteral("Объект")));
}

// Only the four command codes are sent; an unknown one sends nothing and
// starts no timer.
void tst_LoginUser::sendCommandWithUnknownCode()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QCOMPARE(lu.sendCommand(4, QByteArrayLiteral("x")), false);
    QCOMPARE(lu.sendCommand(-1, QByteArrayLiteral("x")), false);
    QVERIFY(!lu.answerTimerActive());
    QCOMPARE(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()), true);
    QVERIFY(server.waitForFrames(1));
    QCOMPARE(server.op(0), QStringLiteral("getListObj"));
}

// A new client holds no key: its commands carry empty data, in binary frames
// and QJsonDocument's indented form; a name never given is sent as nothing.
void tst_LoginUser::commandBeforeKeyCarriesEmptyData()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(lu.answerTimerActive());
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

    QVERIFY(exchangeKey(server));
    lu.disconnectFromObject();
    QVERIFY(server.waitForFrames(4));
    QCOMPARE(server.op(3), QStringLiteral("disconnectFromObj"));
    QCOMPARE(server.payload(3), QByteArray());
}

// The key reply is one binary frame with exactly "data" and "op"; it decodes
// to a 32-byte key of bytes below 128, the key the client then uses, and a
// replied request never starts the answer timer.
void tst_LoginUser::keyReplyDecodesToSessionKey()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(server));
    QCOMPARE(server.frameIsBinary.at(0), true);
    QCOMPARE(server.key.size(), 32);
    for (char c : server.key)
        QVERIFY(quint8(c) < 128);
    QCOMPARE(server.message(0).keys(), QStringList({QStringLiteral("data"), QStringLiteral("op")}));
    QVERIFY(!lu.answerTimerActive());
    QByteArray key;
    QVERIFY(keyInUse(lu, server, &key));
    QCOMPARE(key, server.key);
}

// public_a = -1 stands for 2^32 - 1 steps; the reply still comes at once.
// That exponent shares the factor 3 with (p - 1)(q - 1), so the reply cannot
// be decoded: each block is compared with the key byte raised to it instead.
void tst_LoginUser::keyReplyWithNegativeExponent()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    server.sendGetPassword(QStringLiteral("-1"), QString::number(RsaN));
    QVERIFY(server.waitForFrames(1));
    const QByteArray reply = server.dataBytes(0);
    QCOMPARE(reply.size(), 128);
    QByteArray sessionKey;
    QVERIFY(keyInUse(lu, server, &sessionKey));
    QCOMPARE(sessionKey.size(), 32);
    for (int i = 0; i < 32; ++i) {
        quint64 v = 0;
        QVERIFY(blockValue(reply.mid(i * 4, 4), &v));
        QCOMPARE(v, powMod(quint8(sessionKey.at(i)), 0xFFFFFFFFull, RsaN));
    }
}

// Each row: a "getPassword" whose numbers cannot be used as they are; the
// client still replies at once, with the data the row gives, and goes on
// with a fresh key.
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

// Unusable numbers never stop the key exchange.
void tst_LoginUser::keyReplyBadNumbers()
{
    QFETCH(QJsonValue, publicA);
    QFETCH(QJsonValue, publicB);
    QFETCH(QByteArray, expectedData);

    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(server));
    const QByteArray oldKey = server.key;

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
    QCOMPARE(lu.socketState(), QAbstractSocket::ConnectedState);
    QVERIFY(!lu.answerTimerActive());
    // The client goes on with its new key regardless.
    QByteArray key;
    QVERIFY(keyInUse(lu, server, &key));
    QCOMPARE(key.size(), 32);
    QVERIFY(key != oldKey);
}

// A second "getPassword" replaces the key, and the new key is the one in use.
void tst_LoginUser::secondGetPasswordReplacesKey()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(server));
    const QByteArray first = server.key;
    QVERIFY(exchangeKey(server));
    QVERIFY(server.key != first);
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(server.waitForFrames(3));
    QCOMPARE(server.payload(2), QByteArrayLiteral("blbbxVcamapks"));
}

// Each row: login and password given to the client (a null password: never
// set) and the digest the login document must carry: Keccak-512 (not
// SHA3-512) of the password's UTF-16 units, high byte first.
void tst_LoginUser::loginDocumentCarriesKeccakDigest_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("digest");

    const QString quoted = QStringLiteral("Пароль-1\"\\");
    QTest::newRow("Cyrillic, quote and backslash")
        << QStringLiteral("оператор") << quoted
        << QCryptographicHash::hash(utf16be(quoted), QCryptographicHash::Keccak_512);
    // Keccak-512 of zero bytes as the Keccak submission gives it; SHA3-512
    // (FIPS 202) of zero bytes starts a69f73cc.
    QTest::newRow("empty password: known Keccak value")
        << QStringLiteral("user") << QString("")
        << QByteArray::fromHex("0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
                               "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
    QTest::newRow("units high byte first")
        << QStringLiteral("user") << QStringLiteral("ab")
        << QCryptographicHash::hash(QByteArray("\x00\x61\x00\x62", 4), QCryptographicHash::Keccak_512);
    QTest::newRow("nothing set: empty digest") << QString() << QString() << QByteArray();
}

// "getLogin" is answered with one binary frame holding the login and the
// digest in an indented JSON document, enciphered, and starts no timer.
void tst_LoginUser::loginDocumentCarriesKeccakDigest()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, digest);

    FakeServer server;
    LoginUser lu;
    if (!login.isNull())
        lu.setLogin(login);
    if (!password.isNull())
        lu.setPassword(password);
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(server));
    server.sendRequest(QStringLiteral("getLogin"));
    QVERIFY(server.waitForFrames(2));
    QCOMPARE(server.op(1), QStringLiteral("getLogin"));
    QCOMPARE(server.frameIsBinary.at(1), true);
    QVERIFY(!lu.answerTimerActive());

    const QByteArray document = server.payload(1);
    QJsonObject expected{{"login", login}, {"password", toByteString(digest)}};
    QCOMPARE(document, QJsonDocument(expected).toJson(QJsonDocument::Indented));
    const QJsonObject parsed = QJsonDocument::fromJson(document).object();
    QCOMPARE(parsed.value(QStringLiteral("login")).toString(), login);
    QCOMPARE(fromByteString(parsed.value(QStringLiteral("password")).toString()), digest);
    if (!password.isNull()) {
        QCOMPARE(digest.size(), 64);
        QVERIFY(digest != QCryptographicHash::hash(utf16be(password), QCryptographicHash::Sha3_512));
    }
}

// "getLogin" before any key: the reply goes out with empty data.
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

// "ok" logs in: one signal, the server flag set, and "Login - ok" traced
// right after its operation.
void tst_LoginUser::loginAccepted()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    g_messages.clear();
    QVERIFY(login(lu, server));
    QCOMPARE(events, QStringList({QStringLiteral("connectedToServer")}));
    QVERIFY(lu.isConnectedToServer());
    QVERIFY(!lu.isConnectedToObject());
    const QStringList lines = traceLines();
    const int at = lines.indexOf(QStringLiteral("Operation: \"getLogin_answer\""));
    QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(at + 1), QStringLiteral("Login - ok"));
    QCOMPARE(lines.value(at + 2), QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - stop"));
    QVERIFY(lines.contains(QStringLiteral("Operation: \"getPassword\"")));
    QVERIFY(lines.contains(QStringLiteral("Operation: \"getLogin\"")));
}

// Each row: a "getLogin_answer" text that is not exactly "ok".
void tst_LoginUser::loginRefused_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("refusal text") << QStringLiteral("Неверный логин или пароль");
    QTest::newRow("letter case") << QStringLiteral("OK");
    QTest::newRow("trailing space") << QStringLiteral("ok ");
    QTest::newRow("empty") << QString("");
}

// Any answer but "ok" is reported with its text, traced, and the client
// closes the socket itself while handling it; no disconnectedFromServer
// follows (it never logged in) and the key is gone.
void tst_LoginUser::loginRefused()
{
    QFETCH(QString, answer);
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(server));
    server.sendRequest(QStringLiteral("getLogin"));
    QVERIFY(server.waitForFrames(2));
    g_messages.clear();
    server.sendAnswer(QStringLiteral("getLogin_answer"), answer);
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(events.at(0), QStringLiteral("errorConnectToServer:") + answer);
    QVERIFY(!lu.isConnectedToServer());
    QCOMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    const QStringList lines = traceLines();
    const int at = lines.indexOf(QStringLiteral("Login: \"") + answer + QLatin1Char('"'));
    QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
    // The socket was closed while the answer was being handled.
    const int closed = lines.indexOf(QStringLiteral("LoginUser::slot_mWebSocket_disconnected - stop"), at);
    const int handled = lines.indexOf(QStringLiteral("LoginUser::slot_mWebSocket_binaryMessageReceived - stop"), at);
    QVERIFY2(at < closed && closed < handled, qPrintable(lines.join('\n')));
    QTRY_VERIFY(server.peerDisconnected);

    QVERIFY(reopenHoldsNoKey(lu, server));
    QCOMPARE(events.size(), 1);
}

// "getListObj" carries its fixed text whatever the caller gives; the answer,
// deciphered under the key, reaches the controller as one parsed list, and
// stops the answer timer.
void tst_LoginUser::objectListWithCyrillicNames()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QSignalSpy spy(&lu, &LoginUser::signal_info_objects);

    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArrayLiteral("ignored")));
    QVERIFY(lu.answerTimerActive());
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
    QVERIFY(!lu.answerTimerActive());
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

// "connectToObj" carries the name as UTF-16 units high byte first; "ok"
// connects (an odd trailing byte of the answer is ignored) and stops the
// answer timer.
void tst_LoginUser::connectToObjectAccepted()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(login(lu, server));
    recordSignals(lu, &events);

    lu.connectToObject(QStringLiteral("Обь"));
    QVERIFY(lu.answerTimerActive());
    QVERIFY(server.waitForFrames(3));
    QCOMPARE(server.op(2), QStringLiteral("connectToObj"));
    // Three characters: six payload bytes, high byte first.
    QCOMPARE(server.payload(2), QByteArray("\x04\x1E\x04\x31\x04\x4C", 6));

    // An answer with an odd byte count: the last byte is ignored.
    QByteArray odd = xorWith(utf16be(QStringLiteral("ok")) + QByteArray(1, '\x01'), server.key);
    server.sendRequest(QStringLiteral("connectToObj_answer"), toByteString(odd));
    QTRY_COMPARE(events, QStringList({QStringLiteral("connectedToObject")}));
    QVERIFY(lu.isConnectedToObject());
    QVERIFY(!lu.answerTimerActive());
}

// A refusal is reported first; the handler runs before the client's own
// "getListObj" goes out, which restarts the answer timer. The refused name is
// still the one a disconnectFromObject sends.
void tst_LoginUser::connectToObjectRefused()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(login(lu, server));
    recordSignals(lu, &events);
    bool timerActiveInHandler = true;
    connect(&lu, &LoginUser::signal_errorConnectToObject, this, [&](const QString &) {
        timerActiveInHandler = lu.answerTimerActive();
        lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("from the handler"));
    });

    lu.connectToObject(QStringLiteral("Объект 7"));
    QVERIFY(server.waitForFrames(3));
    server.sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("Объект занят"));
    QTRY_COMPARE(events, QStringList({QStringLiteral("errorConnectToObject:Объект занят")}));
    QVERIFY(!lu.isConnectedToObject());
    QVERIFY(!timerActiveInHandler);
    QVERIFY(server.waitForFrames(5));
    QCOMPARE(server.op(3), QStringLiteral("transfer"));
    QCOMPARE(server.payload(3), QByteArrayLiteral("from the handler"));
    QCOMPARE(server.op(4), QStringLiteral("getListObj"));
    QCOMPARE(server.payload(4), QByteArrayLiteral("blbbxVcamapks"));
    QVERIFY(lu.answerTimerActive());

    lu.disconnectFromObject();
    QVERIFY(server.waitForFrames(6));
    QCOMPARE(server.op(5), QStringLiteral("disconnectFromObj"));
    QCOMPARE(server.payload(5), utf16be(QStringLiteral("Объект 7")));
}

// disconnectFromObject sends the connected name and changes nothing until the
// server's own "disconnectFromObj" arrives; an answer to it is not handled
// but still stops the answer timer.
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
    QVERIFY(lu.isConnectedToObject()); // until the server acts
    QVERIFY(lu.answerTimerActive());

    server.sendAnswer(QStringLiteral("disconnectFromObj_answer"), QStringLiteral("ok"));
    QTRY_VERIFY(!lu.answerTimerActive());
    QVERIFY(lu.isConnectedToObject());
    QCOMPARE(events, QStringList());

    server.sendRequest(QStringLiteral("disconnectFromObj"));
    QTRY_COMPARE(events, QStringList({QStringLiteral("disconnectedFromObject")}));
    QVERIFY(!lu.isConnectedToObject());
    QVERIFY(lu.isConnectedToServer());
}

// Every byte value crosses both ways unaltered, each message enciphered from
// the key's first byte, without an object connection.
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

// One mebibyte crosses both ways in one message each, and one message from
// the server gives exactly one delivery: the marker after it is the second.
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
    server.sendTransfer(QByteArrayLiteral("marker"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 30000);
    QCOMPARE(received.at(0).at(0).toByteArray(), block);
    QCOMPARE(received.at(1).at(0).toByteArray(), QByteArrayLiteral("marker"));
}

// The server closing the connection reports the object, then the server;
// the key goes, the object's name stays for the next disconnectFromObject.
void tst_LoginUser::disconnectEmitsObjectBeforeServer()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    QVERIFY(loginWithObject(lu, server));
    recordSignals(lu, &events);

    server.peer->close();
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(events, QStringList({QStringLiteral("disconnectedFromObject"),
                                      QStringLiteral("disconnectedFromServer")}));
    QVERIFY(!lu.isConnectedToServer());
    QVERIFY(!lu.isConnectedToObject());

    QVERIFY(reopenHoldsNoKey(lu, server));
    QCOMPARE(events.size(), 2);
    QVERIFY(exchangeKey(server));
    const int before = server.frames.size();
    lu.disconnectFromObject();
    QVERIFY(server.waitForFrames(before + 1));
    QCOMPARE(server.op(before), QStringLiteral("disconnectFromObj"));
    QCOMPARE(server.payload(before), utf16be(QStringLiteral("Объект")));
}

// A connection closed before the login was accepted reports nothing, but the
// disconnection is traced and the key is gone.
void tst_LoginUser::disconnectWithFlagsFalseEmitsNothing()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    QVERIFY(open(lu, server));
    QVERIFY(exchangeKey(server));
    g_messages.clear();
    server.peer->close();
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    const QStringList lines = traceLines();
    const int start = lines.indexOf(QStringLiteral("LoginUser::slot_mWebSocket_disconnected - start"));
    QVERIFY2(start >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(start + 1), QStringLiteral("LoginUser::slot_mWebSocket_disconnected - stop"));

    QVERIFY(reopenHoldsNoKey(lu, server));
    QCOMPARE(events, QStringList());
}

// disconnectFromServer reports the object, then the server, closes the
// connection and drops the key; calling it again reports nothing more.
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
    QCOMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(server.peerDisconnected);
    QCOMPARE(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("x")), false);

    // Calling it again, or on a closed socket, does nothing harmful.
    lu.disconnectFromServer();
    QCOMPARE(events.size(), 2);

    QVERIFY(reopenHoldsNoKey(lu, server));
    QCOMPARE(events.size(), 2);
}

// A refused connection is reported once, as the Russian prefix and the
// socket's own error text, and traced with the error code.
void tst_LoginUser::socketErrorOnConnect()
{
    const quint16 port = freePort();
    const QUrl url(QStringLiteral("ws://127.0.0.1:") + QString::number(port));

    // A plain WebSocket refused by the same port gives the error text to expect.
    QWebSocket reference;
    QSignalSpy referenceError(&reference,
                              QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
    reference.open(url);
    QVERIFY(referenceError.wait());
    QVERIFY(!reference.errorString().isEmpty());

    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    g_messages.clear();
    lu.setServer(QStringLiteral("127.0.0.1"), port);
    lu.connectToServer();
    QTRY_VERIFY(!events.isEmpty());
    QCOMPARE(events.first(), QStringLiteral("errorConnectToServer:Ошибка подлкючения к серверу: ")
                                 + reference.errorString());
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    QVERIFY(!lu.isConnectedToServer());

    const QStringList lines = traceLines();
    QVERIFY2(lines.contains(QStringLiteral(
                 "LoginUser::slot_mWebSocket_error - start: QAbstractSocket::ConnectionRefusedError")),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("LoginUser::slot_mWebSocket_error - stop")));

    FakeServer server;
    QVERIFY(open(lu, server));
    QCOMPARE(events.size(), 1);
}

// An error clears the server flag only and leaves the socket open: the
// disconnection that follows reports the object, not the server.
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
    QVERIFY(!lu.isConnectedToServer());
    QVERIFY(lu.isConnectedToObject());
    QCOMPARE(lu.socketState(), QAbstractSocket::ConnectedState);

    server.peer->close();
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events.at(1), QStringLiteral("disconnectedFromObject"));
    QVERIFY(reopenHoldsNoKey(lu, server));
    QCOMPARE(events.size(), 2);
}

// With no answer the timer fires once with an empty delivery and stops; it
// sends nothing and changes nothing else, and the server's next message is
// the only delivery after it.
void tst_LoginUser::answerTimerFiresOnceWithEmptyData()
{
    FakeServer server;
    LoginUser lu;
    lu.setAnswerTimeoutForTesting(100);
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(lu.answerTimerActive());
    QCOMPARE(lu.answerTimerInterval(), 100);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray());
    QVERIFY(!lu.answerTimerActive());

    server.sendTransfer(QByteArrayLiteral("marker"));
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toByteArray(), QByteArrayLiteral("marker"));
    QCOMPARE(server.frames.size(), 3);
    QVERIFY(lu.isConnectedToServer());
}

// Any message from the server stops the timer, even one that is ignored or
// is not JSON; each command starts it again with the answer time then set.
// The 20 s timer cannot run out within the test, so a stopped timer shows
// that the message stopped it.
void tst_LoginUser::answerTimerStoppedByAnyMessage()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("ping")));
    QVERIFY(lu.answerTimerActive());
    server.sendRequest(QStringLiteral("nothingToSee"));
    QTRY_VERIFY(!lu.answerTimerActive());

    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("ping")));
    QVERIFY(lu.answerTimerActive());
    server.sendRaw(QByteArray("not json"));
    QTRY_VERIFY(!lu.answerTimerActive());
    QCOMPARE(received.count(), 0);

    // A second command restarts the running timer with the current time.
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("a")));
    QCOMPARE(lu.answerTimerInterval(), 20000);
    lu.setAnswerTimeoutForTesting(50);
    QVERIFY(lu.answerTimerActive());
    QCOMPARE(lu.answerTimerInterval(), 20000);
    QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArrayLiteral("b")));
    QCOMPARE(lu.answerTimerInterval(), 50);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray());
    QVERIFY(!lu.answerTimerActive());
}

// Replies to the server's own requests ("getPassword", "getLogin") never
// start the timer.
void tst_LoginUser::answerTimerNotStartedByReplies()
{
    FakeServer server;
    LoginUser lu;
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);
    QVERIFY(login(lu, server));
    QVERIFY(!lu.answerTimerActive());
    QVERIFY(exchangeKey(server));
    QVERIFY(!lu.answerTimerActive());
    server.sendRequest(QStringLiteral("getLogin"));
    QVERIFY(server.waitForFrames(4));
    QVERIFY(!lu.answerTimerActive());
    QCOMPARE(received.count(), 0);
}

// A lost connection does not stop a running timer: the empty delivery still
// comes.
void tst_LoginUser::answerTimerSurvivesDisconnect()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QSignalSpy received(&lu, &LoginUser::signal_receivedData);

    // The 20 s timer cannot run out meanwhile: still running once the
    // disconnection has been handled.
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    server.peer->abort();
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    QVERIFY(lu.answerTimerActive());
    QCOMPARE(received.count(), 0);

    // A short timer around a lost connection still fires, once.
    lu.setAnswerTimeoutForTesting(300);
    QVERIFY(login(lu, server));
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    server.peer->abort();
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray());
    QVERIFY(!lu.answerTimerActive());
}

// Unless a test shortens it, a command waits 20 s for an answer.
void tst_LoginUser::answerTimerDefaultIs20Seconds()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(open(lu, server));
    QVERIFY(lu.sendCommand(LoginUser::CommandGetListObj, QByteArray()));
    QVERIFY(lu.answerTimerActive());
    QCOMPARE(lu.answerTimerInterval(), 20000);
    QCOMPARE(int(LoginUser::AnswerTimeoutMs), 20000);
}

// Text frames are handled like binary ones, with the text frame's slot
// traced around the binary one; the client's replies are always binary.
void tst_LoginUser::textFramesHandledLikeBinary()
{
    FakeServer server;
    LoginUser lu;
    QStringList events;
    recordSignals(lu, &events);
    lu.setLogin(QStringLiteral("user"));
    lu.setPassword(QStringLiteral("secret"));
    QVERIFY(open(lu, server));

    QVERIFY(exchangeKey(server, true));
    QCOMPARE(server.frameIsBinary.at(0), true);

    server.sendRequest(QStringLiteral("getLogin"), QString(), true);
    QVERIFY(server.waitForFrames(2));
    QCOMPARE(server.frameIsBinary.at(1), true);
    // Deciphered with the decoded key, so that key is the client's.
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
    QTest::newRow("object end with no object open or asked for")
        << QByteArray("{\"op\":\"disconnectFromObj\"}") << false << none;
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

// Malformed or unknown messages change nothing and get no reply.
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

    QSignalSpy any(&lu, &LoginUser::signal_receivedData);
    server.sendRaw(frame, textFrame);
    // A marker message after the bad one shows that the bad one was handled;
    // that it arrives whole shows the key is unchanged.
    server.sendTransfer(QByteArrayLiteral("marker"));
    QTRY_COMPARE(seen.size(), events.size() + 1);
    QCOMPARE(seen.mid(0, events.size()), events);
    QCOMPARE(seen.last(), QStringLiteral("receivedData:6"));
    QCOMPARE(any.last().at(0).toByteArray(), QByteArrayLiteral("marker"));

    QVERIFY(lu.isConnectedToServer());
    QVERIFY(!lu.isConnectedToObject());
    QCOMPARE(lu.socketState(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.frames.size(), 2); // nothing replied
}

// One message is traced as its slot's start, its operation name as QDebug
// quotes it, and the slot's stop.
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
// nothing may reach it from the dying socket, and the connection closes.
void tst_LoginUser::destroyWhileConnectedEmitsNothing()
{
    FakeServer server;
    auto *lu = new LoginUser;
    QStringList events;
    QVERIFY(loginWithObject(*lu, server));
    recordSignals(*lu, &events);
    QVERIFY(lu->sendCommand(LoginUser::CommandGetListObj, QByteArray()));

    delete lu;
    QCOMPARE(events, QStringList());
    QTRY_VERIFY(server.peerDisconnected);
}

void tst_LoginUser::unaskedAnswersChangeNothing_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("text");
    QTest::newRow("object accepted, never asked") << "connectToObj_answer" << "ok";
    QTest::newRow("object refused, never asked") << "connectToObj_answer" << "Объект занят";
    QTest::newRow("login accepted again") << "getLogin_answer" << "ok";
    QTest::newRow("login refused once logged in") << "getLogin_answer" << "Неверный пароль";
}

// An answer to nothing the client asked changes nothing: no signal, no
// reply, the session as it was.
void tst_LoginUser::unaskedAnswersChangeNothing()
{
    QFETCH(QString, op);
    QFETCH(QString, text);

    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QStringList events;
    recordSignals(lu, &events);

    server.sendAnswer(op, text);
    server.sendTransfer(QByteArrayLiteral("marker"));
    QTRY_COMPARE(events, QStringList{ "receivedData:6" });
    QVERIFY(lu.isConnectedToServer());
    QVERIFY(!lu.isConnectedToObject());
    QCOMPARE(lu.socketState(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.frames.size(), 2);
}

// Each object request takes one answer; a second answer to the same request
// is ignored.
void tst_LoginUser::objectAnswersMatchRequests()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QStringList events;
    recordSignals(lu, &events);

    lu.connectToObject(QStringLiteral("Объект"));
    QVERIFY(server.waitForFrames(3));
    server.sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("Объект занят"));
    server.sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    server.sendTransfer(QByteArrayLiteral("marker"));
    QTRY_COMPARE(events, (QStringList{ "errorConnectToObject:Объект занят", "receivedData:6" }));
    QVERIFY(!lu.isConnectedToObject());
}

enum class Ending { MessageTooLarge, SilentServer, LoginNeverAnswered, ServerNotReading };
Q_DECLARE_METATYPE(Ending)

void tst_LoginUser::sessionEndsWithReason_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("reason");
    QTest::newRow("message over the limit")
        << Ending::MessageTooLarge << "Сервер прислал слишком большое сообщение";
    QTest::newRow("no pong and no message") << Ending::SilentServer << "Сервер не отвечает";
    QTest::newRow("login never answered") << Ending::LoginNeverAnswered << "Сервер не отвечает";
    QTest::newRow("server reads nothing the client sends")
        << Ending::ServerNotReading << "Сервер не принимает данные";
}

// A server that floods, falls silent, never logs the client in or stops
// reading ends the session the way a connection error does: one error with
// the reason, the socket closed, no abort and no unbounded queue.
void tst_LoginUser::sessionEndsWithReason()
{
    QFETCH(Ending, ending);
    QFETCH(QString, reason);

    FakeServer server;
    LoginUser lu;
    lu.setLivenessLimits(50, 400, ending == Ending::LoginNeverAnswered ? 400 : 30000);
    QStringList events;
    recordSignals(lu, &events);
    if (ending == Ending::LoginNeverAnswered) {
        QVERIFY(open(lu, server));
    } else {
        QVERIFY(login(lu, server));
        events.clear();
    }

    switch (ending) {
    case Ending::MessageTooLarge:
        server.sendTransfer(QByteArray(LoginUser::MaxIncomingBytes + 1024, 'x'));
        break;
    case Ending::SilentServer:
        server.setReading(false);
        break;
    case Ending::LoginNeverAnswered:
        break;
    case Ending::ServerNotReading:
        lu.setLivenessLimits(50, 60000, 30000);
        server.setReading(false);
        for (int i = 0; i < 96; ++i)
            QVERIFY(lu.sendCommand(LoginUser::CommandTransfer, QByteArray(1024 * 1024, 'y')));
        server.sendTransfer(QByteArrayLiteral("marker"));
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 20000);
    QCOMPARE(events.first(), QStringLiteral("errorConnectToServer:") + reason);
    QTRY_COMPARE(lu.socketState(), QAbstractSocket::UnconnectedState);
    QVERIFY(!lu.isConnectedToServer());
    QCOMPARE(events.count(events.first()), 1);
}

// While the client itself holds reading back, the server's pongs wait
// unread: the silence limit does not count that time, and it counts again
// once reading resumes.
void tst_LoginUser::heldReadingSuspendsTheSilenceLimit()
{
    FakeServer server;
    LoginUser lu;
    lu.setLivenessLimits(50, 300, 30000);
    QVERIFY(login(lu, server));
    QSignalSpy errors(&lu, &LoginUser::signal_errorConnectToServer);

    lu.setReceivingPaused(true);
    QVERIFY(!errors.wait(1000));
    lu.setReceivingPaused(false);
    QVERIFY(!errors.wait(600));
    QVERIFY(lu.isConnectedToServer());

    server.setReading(false);
    QVERIFY(errors.wait(5000));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Сервер не отвечает"));
}

// A pause that begins with a frame half-read lasts as long as the client
// wants: the WebSocket's 5 s wait for the rest of a frame does not end the
// session meanwhile, and the frame arrives whole once reading resumes.
void tst_LoginUser::pauseInsideAFrameOutlastsTheFrameWait()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QStringList events;
    recordSignals(lu, &events);
    // The relay pauses from inside a delivery, as here.
    connect(&lu, &LoginUser::signal_receivedData, this, [&lu](const QByteArray &data) {
        if (data == "first")
            lu.setReceivingPaused(true);
    });

    const QByteArray second = server.transferFrame(QByteArray(4096, 's'));
    server.writeToTransport(server.transferFrame("first") + second.left(100));
    QTRY_COMPARE(events, QStringList{ "receivedData:5" });
    server.writeToTransport(second.mid(100));

    QSignalSpy closed(&lu, &LoginUser::signal_errorConnectToServer);
    QVERIFY2(!closed.wait(6500), "the session ended during the pause");
    QCOMPARE(lu.socketState(), QAbstractSocket::ConnectedState);
    QCOMPARE(events, QStringList{ "receivedData:5" });

    lu.setReceivingPaused(false);
    QTRY_COMPARE(events, (QStringList{ "receivedData:5", "receivedData:4096" }));
    QVERIFY(lu.isConnectedToServer());
}

// A flood of small messages that arrives at once is taken in a little per
// turn of the event loop, so the window goes on answering meanwhile; every
// message still arrives, in order.
void tst_LoginUser::floodIsTakenInOverManyTurns()
{
    FakeServer server;
    LoginUser lu;
    QVERIFY(login(lu, server));
    QLoggingCategory::setFilterRules(QStringLiteral("rurozi.session.debug=false"));
    QByteArray received;
    int messages = 0;
    connect(&lu, &LoginUser::signal_receivedData, this, [&](const QByteArray &data) {
        received += data;
        ++messages;
    });
    const int count = 20000;
    QByteArray flood;
    QByteArray sent;
    for (int i = 0; i < count; ++i) {
        const QByteArray one = QByteArray::number(i % 10);
        flood += server.transferFrame(one);
        sent += one;
    }
    int turns = 0;
    QTimer tick;
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, this, [&] {
        if (messages > 0 && messages < count)
            ++turns;
    });
    tick.start();
    server.writeToTransport(flood);

    QTRY_COMPARE_WITH_TIMEOUT(messages, count, 30000);
    QCOMPARE(received, sent);
    QVERIFY2(turns > 20, qPrintable(QStringLiteral("all in %1 turns").arg(turns)));
}

QTEST_GUILESS_MAIN(tst_LoginUser)
#include "tst_loginuser.moc"
