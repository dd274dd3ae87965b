#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include "fakeserver.h"
#include "screenstate.h"
#include "loginuser.h"
#include "displaytext.h"
#include "maincode.h"
#include "relay.h"
#include "rowtext.h"
#include "serverobjectlist.h"
#include "testsupport.h"

// The controller driven through its slots with a real session client
// against a fake central server on 127.0.0.1, and a real TCP client as the
// ПО on the local relay port.
class tst_MainCodeFlows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loginAccepted();
    void loginRefused();
    void serverUnreachable();
    void rowsFromObjectList();
    void expandCollapseTouchesOnlyThatObject();
    void refreshCollapsesAll();
    void unavailableDeviceReloadsList_data();
    void unavailableDeviceReloadsList();

    void relayAcceptsOneClientAtATime();
    void relayCarriesTenMebibytesEachWay();
    void countersFollowNotifications();
    void clientLeavingResetsCountersKeepsPort();
    void slowServerHoldsThePoBack();
    void slowPoHoldsTheServerBack();
    void oneLargeFrameArrivesWhole();

    void serverEndsObjectConnection();
    void leavingDoesNotWaitForTheServer();
    void leavingAStalledFloodKeepsTheServerSession();
    void abandonedAnswerIsNotTakenForTheNext();
    void okAfterTheServerEndedTheWait();
    void loginAnswerDuringSessionChangesNothing();
    void serverTextsAreCutForDisplay();
    void refusedObjectConnection();
    void serverClosesDuringDeviceSession();
    void networkErrorDuringDeviceSession();
    void portBusy();
    void portOutOfRange_data();
    void portOutOfRange();
    void cancelServerConnection();
    void cancelObjectConnection();
    void lateAnswerAfterCancelKeepsPortClosed();
    void waitsEndByThemselves_data();
    void waitsEndByThemselves();
    void objectAnswerBeforeLoginChangesNothing_data();
    void objectAnswerBeforeLoginChangesNothing();

    void sixArgumentsOpenObjectByIndex_data();
    void sixArgumentsOpenObjectByIndex();
    void outOfRangeIndexStaysArmed();
    void otherArgumentCountsDoNothing_data();
    void otherArgumentCountsDoNothing();
    void executableWithSixArgumentsReachesDevice();

private:
    // Adds the fake server to the directory and logs in with user/secret.
    bool login(const QString &loginName = QStringLiteral("user"),
               const QString &password = QStringLiteral("secret"));
    // Logs in and opens the device row with this id; the relay then listens.
    bool openDevice(int rowId);
    bool connectPo(QTcpSocket &po);
    // Nothing listens on the local port.
    bool portRefuses() const;
    // Starts a login to the fake server with autoplay off: the server
    // accepts the connection and says nothing unless the test speaks for it.
    bool startLoginToSilentServer();
    QStringList rows() const;

    TemporaryWorkingDir *m_workDir = nullptr;
    QQmlEngine *m_engine = nullptr;
    FakeServer *m_server = nullptr;
    MainCode *m_mc = nullptr;
    ServerObjectList *m_objects = nullptr;
    QStringList m_messages;
    // The messages raised as failures, in order.
    QStringList m_failures;
    quint16 m_localPort = 0;
};

static QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20261212);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

void tst_MainCodeFlows::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
    m_server = new FakeServer;
    QVERIFY(m_server->isListening());
    m_server->autoplay = true;
    m_server->objects = {
        FakeServer::object(QStringLiteral("Подстанция Северная"), 1,
                           { QStringLiteral("Терминал 1"), QStringLiteral("Терминал 2"),
                             QStringLiteral("Терминал 3") }),
        FakeServer::object(QStringLiteral("РП-4"), 1, { QStringLiteral("") }),
        FakeServer::object(QStringLiteral("Пустой"), 1, {}),
        FakeServer::object(QStringLiteral("ТП-2"), 2, { QStringLiteral("Защита ввода") }),
    };
    m_engine = new QQmlEngine;
    m_mc = new MainCode(m_engine->rootContext());
    m_objects = qobject_cast<ServerObjectList *>(
        m_engine->rootContext()->contextProperty(QStringLiteral("mc_serverObjList")).value<QObject *>());
    QVERIFY(m_objects);
    m_messages.clear();
    m_failures.clear();
    connect(m_mc, &MainCode::showMessageChanged, this, [this] {
        if (!m_mc->showMessage())
            return;
        m_messages << m_mc->textMessage();
        if (m_mc->messageIsFailure())
            m_failures << m_mc->textMessage();
    });
    m_localPort = freePort();
    m_mc->setTcpPortInPO(m_localPort);
}

void tst_MainCodeFlows::cleanup()
{
    delete m_mc;
    delete m_engine;
    delete m_server;
    delete m_workDir;
    m_mc = nullptr;
    m_engine = nullptr;
    m_server = nullptr;
    m_workDir = nullptr;
}

bool tst_MainCodeFlows::login(const QString &loginName, const QString &password)
{
    if (!m_mc->pslot_add_server(QStringLiteral("Сервер"), QStringLiteral("127.0.0.1"),
                                QString::number(m_server->port()))
             .isEmpty())
        return false;
    m_mc->pslot_connectToServer(0, loginName, password);
    return QTest::qWaitFor(
                   [this] { return m_mc->curState() != ScreenState::ConnectingToServer; }, 10000)
        && m_mc->curState() == ScreenState::ObjectList
        && QTest::qWaitFor([this] { return m_objects->get_count() > 0; }, 10000);
}

bool tst_MainCodeFlows::openDevice(int rowId)
{
    if (!login())
        return false;
    m_mc->pslot_connectToDeviceFromServer(rowId);
    return QTest::qWaitFor([this] { return m_mc->curState() == ScreenState::DeviceSession; }, 10000);
}

bool tst_MainCodeFlows::connectPo(QTcpSocket &po)
{
    po.connectToHost(QHostAddress::LocalHost, m_localPort);
    return po.waitForConnected(5000)
        && QTest::qWaitFor([this] { return m_mc->poConnected(); }, 5000);
}

bool tst_MainCodeFlows::portRefuses() const
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, m_localPort);
    return !probe.waitForConnected(5000);
}

bool tst_MainCodeFlows::startLoginToSilentServer()
{
    m_server->autoplay = false;
    if (!m_mc->pslot_add_server(QStringLiteral("Сервер"), QStringLiteral("127.0.0.1"),
                                QString::number(m_server->port()))
             .isEmpty())
        return false;
    m_mc->pslot_connectToServer(0, QStringLiteral("user"), QStringLiteral("secret"));
    return m_mc->curState() == ScreenState::ConnectingToServer && m_server->waitForPeer();
}

QStringList tst_MainCodeFlows::rows() const
{
    return rowTexts(*m_objects, false);
}

// An accepted login goes to the object list, says so and asks for the list;
// the login typed is stored and saved before the attempt.
void tst_MainCodeFlows::loginAccepted()
{
    QSignalSpy state(m_mc, &MainCode::curStateChanged);
    QVERIFY(login());
    QCOMPARE(m_mc->nameServer(), QStringLiteral("Сервер"));
    QCOMPARE(m_messages, QStringList{ QStringLiteral("Подключились к серверу Сервер") });
    QCOMPARE(m_failures, QStringList());
    QCOMPARE(m_server->count(QStringLiteral("getListObj")), 1);

    QFile config(QStringLiteral("config/Servers"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    QVERIFY(config.readAll().contains("\"login\": \"user\""));
}

// A refused login returns to the server list with the server's own text as
// a failure, and the new login stays saved.
void tst_MainCodeFlows::loginRefused()
{
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
    QVERIFY(!login(QStringLiteral("чужой"), QStringLiteral("secret")));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QCOMPARE(m_messages, QStringList{ QStringLiteral("Сервер: Неверный логин или пароль") });
    QCOMPARE(m_failures, m_messages);

    QFile config(QStringLiteral("config/Servers"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    QVERIFY(config.readAll().contains("\"login\": \"чужой\""));
}

// A server nobody listens on: the screen passes through 1 and comes back to
// the server list with the socket's error, a failure.
void tst_MainCodeFlows::serverUnreachable()
{
    const quint16 closed = freePort();
    QCOMPARE(m_mc->pslot_add_server(QStringLiteral("Нет"), QStringLiteral("127.0.0.1"),
                                    QString::number(closed)),
             QString());
    QList<int> states;
    connect(m_mc, &MainCode::curStateChanged, this, [&] { states << m_mc->curState(); });
    m_mc->pslot_connectToServer(0, QStringLiteral("user"), QStringLiteral("x"));
    QTRY_COMPARE(states, (QList<int>{ ScreenState::ConnectingToServer, ScreenState::ServerList }));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.first().startsWith(QStringLiteral("Нет: Ошибка подлкючения к серверу: ")),
             qPrintable(m_messages.first()));
    QCOMPARE(m_failures, m_messages);

    // An id that no row has changes nothing.
    m_mc->pslot_connectToServer(42, QStringLiteral("user"), QStringLiteral("x"));
    QCOMPARE(states.size(), 2);
}

// Objects with 3, 1 and 0 devices: a header only for the first, device rows
// carry their object's state and name, ids equal row numbers.
void tst_MainCodeFlows::rowsFromObjectList()
{
    QVERIFY(login());
    QCOMPARE(rows(), (QStringList{
                         "0 obj p-1 s0 shut |Подстанция Северная",
                         "1 dev p0 s1 shut tab Подстанция Северная|Терминал 1",
                         "2 dev p0 s1 shut tab Подстанция Северная|Терминал 2",
                         "3 dev p0 s1 shut tab Подстанция Северная|Терминал 3",
                         "4 dev p-1 s1 shut РП-4|",
                         "5 dev p-1 s2 shut ТП-2|Защита ввода",
                     }));
    QCOMPARE(m_objects->get_item(3).modbusRTUAddr, 3);
}

// Expanding announces exactly the object's rows; collapsing puts them back.
void tst_MainCodeFlows::expandCollapseTouchesOnlyThatObject()
{
    QVERIFY(login());
    QSignalSpy changed(m_objects, &ServerObjectList::signal_set_item);
    QSignalSpy inserted(m_objects, &ServerObjectList::pre_item_pushed_back);
    QSignalSpy removed(m_objects, &ServerObjectList::pre_item_removed);

    m_mc->pslot_deployedObjectFromServer(0, true);
    QCOMPARE(changed.count(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(changed.at(i).at(0).toInt(), i);
    QVERIFY(rows().at(3).contains("open tab"));
    QVERIFY(rows().at(4).contains("shut"));

    changed.clear();
    m_mc->pslot_deployedObjectFromServer(0, true);
    QCOMPARE(changed.count(), 0);

    m_mc->pslot_deployedObjectFromServer(0, false);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
}

// A refresh rebuilds every row, so expanded objects come back collapsed.
void tst_MainCodeFlows::refreshCollapsesAll()
{
    QVERIFY(login());
    m_mc->pslot_deployedObjectFromServer(0, true);
    m_mc->pslot_updateObjects();
    QTRY_COMPARE(m_server->count(QStringLiteral("getListObj")), 2);
    QTRY_VERIFY(!rows().join(',').contains("open"));
    QCOMPARE(m_objects->get_count(), 6);
}

void tst_MainCodeFlows::unavailableDeviceReloadsList_data()
{
    QTest::addColumn<int>("rowId");
    QTest::addColumn<QString>("reason");
    QTest::newRow("device of a busy object") << 5 << "Объект занят";
    QTest::newRow("device of an object not in the network") << 6 << "Объект не в сети";
    QTest::newRow("device of an object in an unknown state") << 7 << "Объект не в сети";
    QTest::newRow("object header row") << 0 << "Объект не в сети";
}

// A device that cannot be reached says so as a failure, with the reason on a
// second line, keeps the screen and reloads the list; nothing is asked of
// the server.
void tst_MainCodeFlows::unavailableDeviceReloadsList()
{
    QFETCH(int, rowId);
    QFETCH(QString, reason);
    m_server->objects << FakeServer::object(QStringLiteral("Склад"), 0, { QStringLiteral("Счётчик") })
                      << FakeServer::object(QStringLiteral("Ремонт"), 7, { QStringLiteral("Щит") });
    QVERIFY(login());
    m_messages.clear();
    m_mc->pslot_connectToDeviceFromServer(rowId);
    QCOMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_messages, QStringList{ QStringLiteral("Устройство не доступно\n") + reason });
    QCOMPARE(m_failures, m_messages);
    QTRY_COMPARE(m_server->count(QStringLiteral("getListObj")), 2);
    QCOMPARE(m_server->count(QStringLiteral("connectToObj")), 0);
}

// After the confirmation the port takes one client; a second one is closed
// at once while the first keeps working and the counters do not move.
void tst_MainCodeFlows::relayAcceptsOneClientAtATime()
{
    QVERIFY(openDevice(2));
    QCOMPARE(m_server->objectAsked, QStringLiteral("Подстанция Северная"));
    QCOMPARE(m_mc->nameObject(), QStringLiteral("Подстанция Северная"));
    QCOMPARE(m_mc->nameDevice(), QStringLiteral("Терминал 2"));
    QCOMPARE(m_messages.last(),
             QStringLiteral("Подключились к объекту Подстанция Северная\nУстройство: Терминал 2"));
    QCOMPARE(m_mc->countMessagePO(), 0);
    QCOMPARE(m_mc->countMessageObj(), 0);
    QCOMPARE(m_mc->poConnected(), false);

    QTcpSocket first;
    QVERIFY(connectPo(first));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, m_localPort);
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(m_mc->poConnected(), true);
    QCOMPARE(m_mc->countMessagePO(), 0);

    first.write("ping");
    QTRY_COMPARE(first.bytesAvailable(), qint64(4));
    QCOMPARE(first.readAll(), QByteArray("ping"));
}

// 10 MiB of random bytes go to the device and come back through the echo,
// intact and in order.
void tst_MainCodeFlows::relayCarriesTenMebibytesEachWay()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    QVERIFY(connectPo(po));

    const QByteArray sent = randomBytes(10 * 1024 * 1024);
    QByteArray back;
    connect(&po, &QTcpSocket::readyRead, this, [&] { back.append(po.readAll()); });
    for (int offset = 0; offset < sent.size(); offset += 64 * 1024)
        po.write(sent.mid(offset, 64 * 1024));

    QTRY_VERIFY_WITH_TIMEOUT(back.size() >= sent.size(), 120000);
    QCOMPARE(m_server->received.size(), sent.size());
    QCOMPARE(QCryptographicHash::hash(m_server->received, QCryptographicHash::Sha256),
             QCryptographicHash::hash(sent, QCryptographicHash::Sha256));
    QCOMPARE(back.size(), sent.size());
    QCOMPARE(QCryptographicHash::hash(back, QCryptographicHash::Sha256),
             QCryptographicHash::hash(sent, QCryptographicHash::Sha256));
    QVERIFY(m_mc->countMessagePO() > 0);
    QVERIFY(m_mc->countMessageObj() > 0);
}

// Each read notification of the ПО is one chunk and one count; each
// delivery from the device is one count, an empty one included; without a
// client, device data is dropped and not counted.
void tst_MainCodeFlows::countersFollowNotifications()
{
    QVERIFY(openDevice(4));
    m_server->echoTransfer = false;

    // The object list that follows proves the client has handled "lost".
    QSignalSpy rebuilt(m_objects, &ServerObjectList::post_item_removed);
    m_server->sendTransfer("lost");
    m_server->sendAnswer(QStringLiteral("getListObj_answer"),
                         ServerCodec::objectListText(m_server->objects));
    QVERIFY(rebuilt.wait(5000));
    QCOMPARE(m_mc->countMessageObj(), 0);

    QTcpSocket po;
    QVERIFY(connectPo(po));
    for (const QByteArray chunk : { QByteArray("one"), QByteArray("two"), QByteArray("three") }) {
        const int before = m_server->count(QStringLiteral("transfer"));
        po.write(chunk);
        QTRY_COMPARE(m_server->count(QStringLiteral("transfer")), before + 1);
    }
    QCOMPARE(m_mc->countMessagePO(), 3);
    QCOMPARE(m_server->received, QByteArray("onetwothree"));

    m_server->sendTransfer("abc");
    m_server->sendTransfer(QByteArray());
    QTRY_COMPARE(m_mc->countMessageObj(), 2);
    QTRY_COMPARE(po.bytesAvailable(), qint64(3));
    QCOMPARE(po.readAll(), QByteArray("abc"));
}

// The ПО leaving resets the counters; the port stays open for the next one,
// which starts from 0.
void tst_MainCodeFlows::clientLeavingResetsCountersKeepsPort()
{
    QVERIFY(openDevice(4));
    {
        QTcpSocket po;
        QVERIFY(connectPo(po));
        po.write("x");
        QTRY_COMPARE(m_mc->countMessagePO(), 1);
        QTRY_COMPARE(m_mc->countMessageObj(), 1);
        po.disconnectFromHost();
    }
    QTRY_COMPARE(m_mc->poConnected(), false);
    QCOMPARE(m_mc->countMessagePO(), 0);
    QCOMPARE(m_mc->countMessageObj(), 0);

    QTcpSocket next;
    QVERIFY(connectPo(next));
    next.write("y");
    QTRY_COMPARE(next.bytesAvailable(), qint64(1));
    QCOMPARE(m_mc->countMessagePO(), 1);
    QCOMPARE(m_mc->curState(), int(ScreenState::DeviceSession));
}

// A server that stops reading: the client stops taking the ПО's bytes once
// a bounded amount waits to be sent, and every byte arrives in order when
// the server reads again.
void tst_MainCodeFlows::slowServerHoldsThePoBack()
{
    QVERIFY(openDevice(4));
    m_server->echoTransfer = false;
    QTcpSocket po;
    QVERIFY(connectPo(po));

    const LoginUser *session = m_mc->findChild<LoginUser *>();
    const Relay *relay = m_mc->findChild<Relay *>();
    QVERIFY(session && relay);
    qint64 mostWaiting = 0;
    connect(m_mc, &MainCode::countMessagePOChanged, this,
            [&] { mostWaiting = qMax(mostWaiting, session->bytesToWrite()); });
    m_server->setReading(false);
    const QByteArray sent = randomBytes(48 * 1024 * 1024);
    po.write(sent);
    // The client has stopped reading once the ПО's own buffer stops shrinking
    // at a level far above what the network and the client may hold.
    QVERIFY(QTest::qWaitFor([&] { return relay->poReadPaused(); }, 20000));
    QVERIFY2(po.bytesToWrite() > 16 * 1024 * 1024, QByteArray::number(po.bytesToWrite()));

    m_server->setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->received.size() >= sent.size(), 60000);
    QCOMPARE(QCryptographicHash::hash(m_server->received, QCryptographicHash::Sha256),
             QCryptographicHash::hash(sent, QCryptographicHash::Sha256));
    // One chunk of the ПО, enciphered and framed, may go out above the mark.
    QVERIFY2(mostWaiting < Relay::SendHighWater + 6 * Relay::PoReadBufferSize + 1024,
             QByteArray::number(mostWaiting));
}

// A ПО that stops reading: the client stops reading from the server once a
// bounded amount waits for the ПО, and every byte arrives in order when the
// ПО reads again.
void tst_MainCodeFlows::slowPoHoldsTheServerBack()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    po.setReadBufferSize(64 * 1024);
    QVERIFY(connectPo(po));

    const Relay *relay = m_mc->findChild<Relay *>();
    QVERIFY(relay);
    qint64 mostWaiting = 0;
    connect(m_mc, &MainCode::countMessageObjChanged, this,
            [&] { mostWaiting = qMax(mostWaiting, relay->poBytesToWrite()); });
    const QByteArray sent = randomBytes(48 * 1024 * 1024);
    for (int offset = 0; offset < sent.size(); offset += 256 * 1024)
        m_server->sendTransfer(sent.mid(offset, 256 * 1024));
    QVERIFY(QTest::qWaitFor([&] { return relay->linkReceivePaused(); }, 20000));

    QByteArray back;
    connect(&po, &QTcpSocket::readyRead, this, [&] { back.append(po.readAll()); });
    back.append(po.readAll());
    QTRY_VERIFY_WITH_TIMEOUT(back.size() >= sent.size(), 60000);
    QCOMPARE(QCryptographicHash::hash(back, QCryptographicHash::Sha256),
             QCryptographicHash::hash(sent, QCryptographicHash::Sha256));
    // What the WebSocket had already taken in from the network when the
    // pause began still goes out: at most what the kernel hands over at
    // once, a few mebibytes, far below the whole transfer.
    QVERIFY2(mostWaiting < Relay::PoHighWater + 12 * 1024 * 1024, QByteArray::number(mostWaiting));
    QCOMPARE(relay->linkReceivePaused(), false);
}

// A server may send a whole message as one frame of many mebibytes; the
// client takes it in whole.
void tst_MainCodeFlows::oneLargeFrameArrivesWhole()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    QVERIFY(connectPo(po));
    const QByteArray sent = randomBytes(6 * 1024 * 1024);
    m_server->peer->setOutgoingFrameSize(8 * 1024 * 1024);
    m_server->sendTransfer(sent);

    QByteArray back;
    connect(&po, &QTcpSocket::readyRead, this, [&] { back.append(po.readAll()); });
    QTRY_VERIFY_WITH_TIMEOUT(back.size() >= sent.size(), 30000);
    QCOMPARE(back, sent);
    QCOMPARE(m_mc->countMessageObj(), 1);
}

// The user's "Отключиться" asks the server; the server's own disconnection
// closes the port, returns to the list and reloads it.
void tst_MainCodeFlows::serverEndsObjectConnection()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    QVERIFY(connectPo(po));
    m_messages.clear();

    m_mc->pslot_disconnectFromObject();
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_messages, QStringList{ QStringLiteral("Отключились от объекта РП-4\nУстройство: ") });
    QTRY_COMPARE(po.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(m_mc->poConnected(), false);
    QTRY_COMPARE(m_server->count(QStringLiteral("getListObj")), 2);

    QVERIFY(portRefuses());
}

// «Отключиться» on the device screen closes the ПО's port and shows the
// object list at once, even when the server stays silent; its late
// confirmation says nothing more and only refreshes the list.
void tst_MainCodeFlows::leavingDoesNotWaitForTheServer()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    QVERIFY(connectPo(po));
    m_server->confirmDisconnect = false;
    m_messages.clear();

    m_mc->pslot_disconnectFromObject();
    QCOMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_mc->poConnected(), false);
    QCOMPARE(m_messages, QStringList{ QStringLiteral("Отключились от объекта РП-4\nУстройство: ") });
    QTRY_COMPARE(po.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 1);

    m_server->sendRequest(QStringLiteral("disconnectFromObj"));
    QTRY_COMPARE(m_server->count(QStringLiteral("getListObj")), 2);
    QCOMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(portRefuses());
}

// «Отключиться» while the ПО reads nothing and the device keeps sending: the
// object list shows at once, the server session stays, and once the flood
// has drained the next device opens as usual.
void tst_MainCodeFlows::leavingAStalledFloodKeepsTheServerSession()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    po.setReadBufferSize(64 * 1024);
    QVERIFY(connectPo(po));
    const Relay *relay = m_mc->findChild<Relay *>();
    QVERIFY(relay);
    const QByteArray chunk = randomBytes(64 * 1024);
    for (int i = 0; i < 256; ++i)
        m_server->sendTransfer(chunk);
    QVERIFY(QTest::qWaitFor([&] { return relay->linkReceivePaused(); }, 20000));
    m_messages.clear();

    m_mc->pslot_disconnectFromObject();
    QCOMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!relay->linkReceivePaused());
    // The ПО reads again, finds what was on its way and then the end.
    po.setReadBufferSize(0);
    QTRY_COMPARE(po.state(), QAbstractSocket::UnconnectedState);

    QTRY_COMPARE_WITH_TIMEOUT(m_server->count(QStringLiteral("getListObj")), 2, 20000);
    m_mc->pslot_connectToDeviceFromServer(4);
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::DeviceSession));
    QTcpSocket next;
    QVERIFY(connectPo(next));
    next.write("after");
    QTRY_VERIFY(m_server->received.endsWith("after"));
}

// After «Отмена» on the device wait, the late answer of that object belongs
// to it, not to the next device the user clicks: it is asked to end, and
// only the next answer opens the port.
void tst_MainCodeFlows::abandonedAnswerIsNotTakenForTheNext()
{
    m_server->connectAnswer = QString();
    m_server->confirmDisconnect = false;
    QVERIFY(login());
    m_mc->pslot_connectToDeviceFromServer(4);
    m_mc->pslot_cancelConnectToObject();
    m_mc->pslot_connectToDeviceFromServer(1);
    QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToObject));
    QTRY_COMPARE(m_server->count(QStringLiteral("connectToObj")), 2);
    m_messages.clear();

    m_server->sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 2);
    QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToObject));
    QCOMPARE(m_messages, QStringList());

    m_server->sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::DeviceSession));
    QCOMPARE(m_messages, QStringList{ QStringLiteral(
                                 "Подключились к объекту Подстанция Северная\nУстройство: Терминал 1") });
    QTcpSocket po;
    QVERIFY(connectPo(po));
}

// A server that ends the device wait itself and only then says "ok": the
// wait is over, the "ok" is answered with a disconnection and the local port
// stays closed.
void tst_MainCodeFlows::okAfterTheServerEndedTheWait()
{
    m_server->connectAnswer = QString();
    m_server->confirmDisconnect = false;
    QVERIFY(login());
    m_mc->pslot_connectToDeviceFromServer(4);
    QTRY_COMPARE(m_server->count(QStringLiteral("connectToObj")), 1);

    m_server->sendRequest(QStringLiteral("disconnectFromObj"));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    m_server->sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 1);
    QCOMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QVERIFY(portRefuses());
}

// A login answer once logged in is no news: the device session, its port and
// its counters stay as they are.
void tst_MainCodeFlows::loginAnswerDuringSessionChangesNothing()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    QVERIFY(connectPo(po));
    m_messages.clear();
    QSignalSpy states(m_mc, &MainCode::curStateChanged);

    m_server->sendAnswer(QStringLiteral("getLogin_answer"), QStringLiteral("ok"));
    m_server->sendTransfer("marker");
    QByteArray received;
    QTRY_COMPARE(received += po.readAll(), QByteArray("marker"));
    QCOMPARE(states.count(), 0);
    QCOMPARE(m_messages, QStringList());
    QVERIFY(m_mc->poConnected());
}

// Names and refusals of any length reach the window cut to a length it can
// lay out, while the full object name still goes to the server.
void tst_MainCodeFlows::serverTextsAreCutForDisplay()
{
    const QString longName(1000000, QChar(0x0416));
    m_server->objects = { FakeServer::object(longName, 1, { longName }) };
    m_server->connectAnswer = QString(2000000, QLatin1Char('x'));
    QVERIFY(login());

    m_mc->pslot_connectToDeviceFromServer(0);
    QCOMPARE(m_mc->nameObject().size(), DisplayText::MaxNameChars);
    QCOMPARE(m_mc->nameDevice().size(), DisplayText::MaxNameChars);
    QTRY_COMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages.last().size(), DisplayText::MaxMessageChars);
    QVERIFY(m_messages.last().startsWith(QStringLiteral("Ошибка подключения к объект ЖЖЖ")));
    QCOMPARE(m_server->objectAsked, longName);
}

// A refusal shows the server's text as a failure, stays on the list and two
// list requests go out: the controller's and the session client's own.
void tst_MainCodeFlows::refusedObjectConnection()
{
    m_server->connectAnswer = QStringLiteral("Объект занят");
    QVERIFY(login());
    m_messages.clear();
    QList<int> states;
    connect(m_mc, &MainCode::curStateChanged, this, [&] { states << m_mc->curState(); });
    m_mc->pslot_connectToDeviceFromServer(4);
    QTRY_COMPARE(states, (QList<int>{ ScreenState::ConnectingToObject, ScreenState::ObjectList }));
    QCOMPARE(m_messages, QStringList{ QStringLiteral("Ошибка подключения к объект РП-4\nОбъект занят") });
    QCOMPARE(m_failures, m_messages);
    QTRY_COMPARE(m_server->count(QStringLiteral("getListObj")), 3);
}

// A server that closes the WebSocket during a device session: the object
// message, then the server message, the port closed, the server list.
void tst_MainCodeFlows::serverClosesDuringDeviceSession()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    QVERIFY(connectPo(po));
    m_messages.clear();
    QList<int> states;
    connect(m_mc, &MainCode::curStateChanged, this, [&] { states << m_mc->curState(); });

    m_server->peer->close();
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QCOMPARE(states, (QList<int>{ ScreenState::ObjectList, ScreenState::ServerList }));
    QCOMPARE(m_messages, (QStringList{ QStringLiteral("Отключились от объекта РП-4\nУстройство: "),
                                       QStringLiteral("Отключились от сервера Сервер") }));
    QTRY_COMPARE(po.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(portRefuses());
}

// A network error during a device session followed by the disconnection
// ends on the server list with the port closed and both messages shown (the
// error as a failure), not on an object list with no server behind it.
void tst_MainCodeFlows::networkErrorDuringDeviceSession()
{
    QVERIFY(openDevice(4));
    QTcpSocket po;
    QVERIFY(connectPo(po));
    m_messages.clear();

    m_server->peer->abort();
    QTRY_COMPARE(m_messages.size(), 2);
    QVERIFY2(m_messages.at(0).startsWith(QStringLiteral("Сервер: Ошибка подлкючения к серверу: ")),
             qPrintable(m_messages.at(0)));
    QCOMPARE(m_messages.at(1), QStringLiteral("Отключились от объекта РП-4\nУстройство: "));
    QCOMPARE(m_failures, QStringList{ m_messages.at(0) });
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QTRY_COMPARE(po.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(portRefuses());

    // The user can go on: a new login works.
    m_mc->pslot_connectToServer(0, QStringLiteral("user"), QStringLiteral("secret"));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
}

// A port taken by another program: the failure naming the port, a
// disconnection request, and the object list once the server ends the
// object connection.
void tst_MainCodeFlows::portBusy()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, m_localPort));
    QVERIFY(login());
    m_messages.clear();
    m_mc->pslot_connectToDeviceFromServer(4);
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 1);
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_messages.at(1),
             QStringLiteral("Не удалось запустить прослушку порта %1. Возможно порт занят.")
                     .arg(m_localPort));
    QCOMPARE(m_messages.at(2), QStringLiteral("Отключились от объекта РП-4\nУстройство: "));
    QCOMPARE(m_failures, QStringList{ m_messages.at(1) });
}

void tst_MainCodeFlows::portOutOfRange_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("one above 65535") << 65536;
    QTest::newRow("wraps to a real port") << 65536 + 5000;
}

// A port the user would not see in use fails like a taken port instead of
// listening somewhere else.
void tst_MainCodeFlows::portOutOfRange()
{
    QFETCH(int, port);
    m_mc->setTcpPortInPO(port);
    QVERIFY(login());
    m_messages.clear();
    QSignalSpy listening(m_mc, &MainCode::poConnectedChanged);
    m_mc->pslot_connectToDeviceFromServer(4);
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 1);
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_messages.at(1),
             QStringLiteral("Не удалось запустить прослушку порта %1. Возможно порт занят.").arg(port));
    QCOMPARE(m_mc->tcpPortInPO(), port);
}

// The server stays silent after the WebSocket opens: "Отмена" aborts the
// socket and returns to the server list, from which a login works again.
void tst_MainCodeFlows::cancelServerConnection()
{
    QVERIFY(startLoginToSilentServer());

    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
    m_mc->pslot_cancelConnectToServer();
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QTRY_VERIFY(m_server->peerDisconnected);

    m_server->autoplay = true;
    m_mc->pslot_connectToServer(0, QStringLiteral("user"), QStringLiteral("secret"));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
}

// The server never answers the object request: "Отмена" asks it to
// disconnect that object and returns to the object list.
void tst_MainCodeFlows::cancelObjectConnection()
{
    m_server->connectAnswer = QString();
    m_server->confirmDisconnect = false;
    QVERIFY(login());
    m_mc->pslot_connectToDeviceFromServer(4);
    QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToObject));
    QTRY_COMPARE(m_server->count(QStringLiteral("connectToObj")), 1);

    m_mc->pslot_cancelConnectToObject();
    QCOMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 1);
    QCOMPARE(ServerCodec::xorWith(m_server->dataBytes(m_server->frames.size() - 1), m_server->key),
             ServerCodec::utf16be(QStringLiteral("РП-4")));

    // Cancel is only for the waiting screen.
    m_mc->pslot_cancelConnectToObject();
    QCOMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 1);
}

// An "ok" that arrives after the user cancelled neither opens the port nor
// leaves the object list; the object is asked to disconnect again.
void tst_MainCodeFlows::lateAnswerAfterCancelKeepsPortClosed()
{
    m_server->connectAnswer = QString();
    QVERIFY(login());
    m_mc->pslot_connectToDeviceFromServer(4);
    QTRY_COMPARE(m_server->count(QStringLiteral("connectToObj")), 1);
    m_server->confirmDisconnect = false;
    m_mc->pslot_cancelConnectToObject();
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 1);
    m_messages.clear();

    m_server->confirmDisconnect = true;
    m_server->sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 2);
    QTRY_COMPARE(m_server->count(QStringLiteral("getListObj")), 2);
    QCOMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QCOMPARE(m_messages, QStringList());
    QVERIFY(portRefuses());
}

void tst_MainCodeFlows::waitsEndByThemselves_data()
{
    QTest::addColumn<bool>("forDevice");
    QTest::addColumn<int>("back");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("disconnectRequests");
    QTest::newRow("server that never speaks")
        << false << int(ScreenState::ServerList) << "Сервер: Сервер не отвечает" << 0;
    QTest::newRow("device that never answers")
        << true << int(ScreenState::ObjectList) << "Ошибка подключения к объект РП-4\nОбъект не отвечает" << 1;
}

// Neither waiting screen waits forever: at the limit the user is back where
// the wait began and told why, as a failure; the device is asked to
// disconnect, and its late answer does not open the port.
void tst_MainCodeFlows::waitsEndByThemselves()
{
    QFETCH(bool, forDevice);
    QFETCH(int, back);
    QFETCH(QString, message);
    QFETCH(int, disconnectRequests);

    m_mc->setLivenessLimits(10000, 30000, 300);
    m_server->connectAnswer = QString();
    m_server->confirmDisconnect = false;
    if (forDevice) {
        QVERIFY(login());
        m_mc->pslot_connectToDeviceFromServer(4);
        QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToObject));
    } else {
        QVERIFY(startLoginToSilentServer());
    }
    m_messages.clear();

    QTRY_COMPARE(m_mc->curState(), back);
    QCOMPARE(m_messages, QStringList{ message });
    QCOMPARE(m_failures, m_messages);
    QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), disconnectRequests);
    if (forDevice) {
        m_server->sendAnswer(QStringLiteral("connectToObj_answer"), QStringLiteral("ok"));
        QTRY_COMPARE(m_server->count(QStringLiteral("disconnectFromObj")), 2);
        QCOMPARE(m_mc->curState(), back);
    }
}

void tst_MainCodeFlows::objectAnswerBeforeLoginChangesNothing_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("accepted") << QStringLiteral("ok");
    QTest::newRow("refused") << QStringLiteral("Объект занят");
}

// An object answer from a server that has not accepted the login neither
// opens the local port nor leaves the waiting screen for an object list
// with no session behind it.
void tst_MainCodeFlows::objectAnswerBeforeLoginChangesNothing()
{
    QFETCH(QString, answer);
    QVERIFY(startLoginToSilentServer());
    // A session key, but no login yet.
    m_server->sendGetPassword(QString::number(ServerCodec::RsaE), QString::number(ServerCodec::RsaN));
    QVERIFY(m_server->waitForFrames(1));
    m_server->key = ServerCodec::decodeKeyReply(m_server->dataString(0));
    QCOMPARE(m_server->key.size(), 32);

    m_server->sendAnswer(QStringLiteral("connectToObj_answer"), answer);
    // The list answer that follows proves the first one has been handled.
    QSignalSpy rebuilt(m_objects, &ServerObjectList::post_item_pushed_back);
    m_server->sendAnswer(QStringLiteral("getListObj_answer"),
                         ServerCodec::objectListText(m_server->objects));
    QVERIFY(rebuilt.wait(5000));
    QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToServer));
    QVERIFY(portRefuses());
}

void tst_MainCodeFlows::sixArgumentsOpenObjectByIndex_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("devices");

    QTest::newRow("one device without a name") << QByteArray("1") << "РП-4" << "";
    QTest::newRow("several devices") << QByteArray("0") << "Подстанция Северная"
                                     << "Терминал 1, Терминал 2, Терминал 3";
}

// Six arguments log in without a click and open the object at the given
// index of the server's list (not a row position), through both waiting
// screens as a click would. The server is named by its address and port,
// the object and its devices by the list, before the messages that say so.
void tst_MainCodeFlows::sixArgumentsOpenObjectByIndex()
{
    QFETCH(QByteArray, index);
    QFETCH(QString, object);
    QFETCH(QString, devices);

    m_server->objects.removeAt(2);
    QList<int> states;
    connect(m_mc, &MainCode::curStateChanged, this, [&] { states << m_mc->curState(); });
    const QByteArray port = QByteArray::number(m_server->port());
    const QByteArray local = QByteArray::number(m_localPort);
    char *argv[] = { const_cast<char *>("rurozi-client"), const_cast<char *>("127.0.0.1"),
                     const_cast<char *>(port.constData()),  const_cast<char *>("user"),
                     const_cast<char *>("secret"),         index.data(),
                     const_cast<char *>(local.constData()) };
    m_mc->startFromArguments(7, argv);
    QCOMPARE(m_mc->tcpPortInPO(), int(m_localPort));
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
    QCOMPARE(m_mc->nameServer(), server);
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::DeviceSession));
    QCOMPARE(states, (QList<int>{ ScreenState::ConnectingToServer, ScreenState::ObjectList,
                                  ScreenState::ConnectingToObject, ScreenState::DeviceSession }));
    QCOMPARE(m_server->objectAsked, object);
    QCOMPARE(m_mc->nameObject(), object);
    QCOMPARE(m_mc->nameDevice(), devices);
    QCOMPARE(m_messages, (QStringList{ QStringLiteral("Подключились к серверу ") + server,
                                       QStringLiteral("Подключились к объекту ") + object
                                               + QStringLiteral("\nУстройство: ") + devices }));

    QTcpSocket po;
    QVERIFY(connectPo(po));
    po.write("auto");
    QTRY_COMPARE(po.bytesAvailable(), qint64(4));
}

// An index beyond the list opens nothing and stays armed for the next list
// that is long enough.
void tst_MainCodeFlows::outOfRangeIndexStaysArmed()
{
    const QByteArray port = QByteArray::number(m_server->port());
    const QByteArray local = QByteArray::number(m_localPort);
    char *argv[] = { const_cast<char *>("rurozi-client"), const_cast<char *>("127.0.0.1"),
                     const_cast<char *>(port.constData()),  const_cast<char *>("user"),
                     const_cast<char *>("secret"),         const_cast<char *>("5"),
                     const_cast<char *>(local.constData()) };
    m_mc->startFromArguments(7, argv);
    QTRY_COMPARE(m_objects->get_count(), 6);
    QCOMPARE(m_server->count(QStringLiteral("connectToObj")), 0);

    m_server->objects.append(FakeServer::object(QStringLiteral("Шестой"), 1, { "Д" }));
    m_server->objects.append(FakeServer::object(QStringLiteral("Седьмой"), 1, { "Д" }));
    m_mc->pslot_updateObjects();
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::DeviceSession));
    QCOMPARE(m_server->objectAsked, QStringLiteral("Седьмой"));
}

void tst_MainCodeFlows::otherArgumentCountsDoNothing_data()
{
    QTest::addColumn<int>("argc");
    QTest::newRow("program only") << 1;
    QTest::newRow("five arguments") << 6;
    QTest::newRow("seven arguments") << 8;
}

// Any count but six starts nothing: the port stays and no socket opens.
void tst_MainCodeFlows::otherArgumentCountsDoNothing()
{
    QFETCH(int, argc);
    const QByteArray port = QByteArray::number(m_server->port());
    char *argv[] = { const_cast<char *>("rurozi-client"), const_cast<char *>("127.0.0.1"),
                     const_cast<char *>(port.constData()),  const_cast<char *>("user"),
                     const_cast<char *>("secret"),         const_cast<char *>("0"),
                     const_cast<char *>("6001"),           const_cast<char *>("extra") };
    m_mc->startFromArguments(argc, argv);
    QCOMPARE(m_mc->tcpPortInPO(), int(m_localPort));
    QCoreApplication::processEvents();
    QCOMPARE(m_server->connections, 0);
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
}

// The real program started with six arguments reaches the device session:
// the ПО's bytes go through it to the device and back.
void tst_MainCodeFlows::executableWithSixArgumentsReachesDevice()
{
    m_server->objects.removeAt(2);
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.start(QStringLiteral(RUROZI_CLIENT_BIN),
                 { QStringLiteral("127.0.0.1"), QString::number(m_server->port()),
                   QStringLiteral("user"), QStringLiteral("secret"), QStringLiteral("1"),
                   QString::number(m_localPort) });
    QVERIFY(client.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->objectAsked, QStringLiteral("РП-4"), 20000);

    QTcpSocket po;
    QVERIFY(QTest::qWaitFor(
        [&] {
            po.abort();
            po.connectToHost(QHostAddress::LocalHost, m_localPort);
            return po.waitForConnected(200);
        },
        10000));
    po.write("through the real program");
    QTRY_COMPARE_WITH_TIMEOUT(po.bytesAvailable(), qint64(24), 10000);
    QCOMPARE(po.readAll(), QByteArray("through the real program"));
    QCOMPARE(m_server->received, QByteArray("through the real program"));

    client.terminate();
    QVERIFY(client.waitForFinished(10000));
}

QTEST_MAIN(tst_MainCodeFlows)
#include "tst_maincodeflows.moc"
