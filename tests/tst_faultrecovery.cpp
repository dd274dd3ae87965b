#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <signal.h>

#include "maincode.h"
#include "screenstate.h"
#include "serverobjectlist.h"
#include "testsupport.h"

// The controller with its real session client against the real demo server
// program, which the test kills and starts again: what the user can do after
// each fault, in the same running client.
class tst_FaultRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logsInAgainAfterServerKilledMidTransfer();
    void newPoAfterPoDroppedStartsCountersFromZero();
    void frozenServerIsNoticedAndLeft();

private:
    bool startServer();
    bool login();
    bool openDevice();
    bool connectPo(QTcpSocket &po);
    // One Modbus TCP read of the sample device's ten registers, answered
    // exactly.
    bool readRegisters(QTcpSocket &po);
    bool portRefuses() const;

    TemporaryWorkingDir *m_workDir = nullptr;
    QQmlEngine *m_engine = nullptr;
    MainCode *m_mc = nullptr;
    ServerObjectList *m_objects = nullptr;
    QProcess *m_server = nullptr;
    quint16 m_serverPort = 0;
    quint16 m_localPort = 0;
};

static constexpr int WaitMs = 20000;

// The built-in sample's «РП-4 Заречный»: unit 1 holds 100, 200, ... 1000.
static const QByteArray ReadRequest = QByteArray::fromHex("00010000000601030000000a");
static const QByteArray ReadAnswer =
    QByteArray::fromHex("000100000017010314006400c8012c019001f4025802bc0320038403e8");

void tst_FaultRecovery::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
    m_engine = new QQmlEngine;
    m_mc = new MainCode(m_engine->rootContext());
    m_objects = qobject_cast<ServerObjectList *>(
        m_engine->rootContext()->contextProperty(QStringLiteral("mc_serverObjList")).value<QObject *>());
    QVERIFY(m_objects);
    m_localPort = freePort();
    m_mc->setTcpPortInPO(m_localPort);
    QVERIFY(startServer());
    QCOMPARE(m_mc->pslot_add_server(QStringLiteral("Демо"), QStringLiteral("127.0.0.1"),
                                    QString::number(m_serverPort)),
             QString());
}

void tst_FaultRecovery::cleanup()
{
    delete m_mc;
    delete m_engine;
    if (m_server) {
        m_server->kill();
        m_server->waitForFinished(WaitMs);
    }
    delete m_server;
    delete m_workDir;
    m_mc = nullptr;
    m_engine = nullptr;
    m_server = nullptr;
    m_workDir = nullptr;
}

bool tst_FaultRecovery::startServer()
{
    delete m_server;
    m_server = new QProcess;
    m_server->start(QStringLiteral(RUROZI_DEMO_SERVER_BIN),
                    { QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                      QStringLiteral("0") });
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1 port (\\d+)"));
    QByteArray output;
    const bool up = QTest::qWaitFor(
        [&] {
            output += m_server->readAllStandardOutput();
            return listening.match(QString::fromUtf8(output)).hasMatch();
        },
        WaitMs);
    m_serverPort = quint16(listening.match(QString::fromUtf8(output)).captured(1).toUInt());
    return up;
}

bool tst_FaultRecovery::login()
{
    m_mc->pslot_connectToServer(0, QStringLiteral("demo"), QStringLiteral("demo"));
    return QTest::qWaitFor([&] { return m_mc->curState() == ScreenState::ObjectList && m_objects->get_count() > 0; }, WaitMs);
}

bool tst_FaultRecovery::openDevice()
{
    int id = -1;
    for (int row = 0; row < m_objects->get_count(); ++row) {
        if (m_objects->get_item(row).nameParent == QStringLiteral("РП-4 Заречный"))
            id = m_objects->get_item(row).id;
    }
    if (id < 0)
        return false;
    m_mc->pslot_connectToDeviceFromServer(id);
    return QTest::qWaitFor([&] { return m_mc->curState() == ScreenState::DeviceSession; }, WaitMs);
}

bool tst_FaultRecovery::connectPo(QTcpSocket &po)
{
    po.connectToHost(QHostAddress::LocalHost, m_localPort);
    return po.waitForConnected(WaitMs) && QTest::qWaitFor([&] { return m_mc->poConnected(); }, WaitMs);
}

bool tst_FaultRecovery::readRegisters(QTcpSocket &po)
{
    po.write(ReadRequest);
    QByteArray answer;
    const bool arrived = QTest::qWaitFor(
        [&] {
            answer += po.readAll();
            return answer.size() >= ReadAnswer.size();
        },
        WaitMs);
    return arrived && answer == ReadAnswer;
}

bool tst_FaultRecovery::portRefuses() const
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, m_localPort);
    return !probe.waitForConnected(WaitMs) && probe.error() == QAbstractSocket::ConnectionRefusedError;
}

// SIGKILL of the server with a request on its way: the client goes back to
// the server list with the local port closed, and once the server runs
// again (on another port, so the entry is edited) the same client logs in,
// opens the device and relays again.
void tst_FaultRecovery::logsInAgainAfterServerKilledMidTransfer()
{
    QVERIFY(login());
    QVERIFY(openDevice());
    QTcpSocket po;
    QVERIFY(connectPo(po));
    for (int i = 0; i < 20; ++i)
        QVERIFY(readRegisters(po));

    po.write(ReadRequest);
    m_server->kill();
    QVERIFY(m_server->waitForFinished(WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(m_mc->curState(), int(ScreenState::ServerList), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(po.state(), QAbstractSocket::UnconnectedState, WaitMs);
    QCOMPARE(m_mc->poConnected(), false);
    QVERIFY(portRefuses());

    QVERIFY(startServer());
    QCOMPARE(m_mc->pslot_edit_server(0, QStringLiteral("Демо"), QStringLiteral("127.0.0.1"),
                                     QString::number(m_serverPort)),
             QString());
    QVERIFY(login());
    QVERIFY(openDevice());
    QTcpSocket again;
    QVERIFY(connectPo(again));
    QVERIFY(readRegisters(again));
    QCOMPARE(m_mc->countMessagePO(), 1);
    QCOMPARE(m_mc->countMessageObj(), 1);
}

// A ПО that vanishes (its connection reset, as when the process is killed)
// leaves the port open; the next ПО starts with both counters at 0.
void tst_FaultRecovery::newPoAfterPoDroppedStartsCountersFromZero()
{
    QVERIFY(login());
    QVERIFY(openDevice());
    QTcpSocket first;
    QVERIFY(connectPo(first));
    for (int i = 0; i < 5; ++i)
        QVERIFY(readRegisters(first));
    QVERIFY(m_mc->countMessagePO() > 0);

    first.abort();
    QTRY_COMPARE_WITH_TIMEOUT(m_mc->poConnected(), false, WaitMs);
    QCOMPARE(m_mc->countMessagePO(), 0);
    QCOMPARE(m_mc->countMessageObj(), 0);
    QCOMPARE(m_mc->curState(), int(ScreenState::DeviceSession));

    QTcpSocket second;
    QVERIFY(connectPo(second));
    QCOMPARE(m_mc->countMessagePO(), 0);
    QVERIFY(readRegisters(second));
    QCOMPARE(m_mc->countMessagePO(), 1);
    QCOMPARE(m_mc->countMessageObj(), 1);
}

// A server that stops (SIGSTOP: its TCP connection stays up, nothing
// answers) during a device session is noticed within the silence limit: the
// user is back on the server list with the reason, the port closed. Once the
// server runs again the same client logs in and relays.
void tst_FaultRecovery::frozenServerIsNoticedAndLeft()
{
    m_mc->setLivenessLimits(200, 1500, 5000);
    QStringList messages;
    connect(m_mc, &MainCode::showMessageChanged, this, [&] {
        if (m_mc->showMessage())
            messages << m_mc->textMessage();
    });
    QVERIFY(login());
    QVERIFY(openDevice());
    QTcpSocket po;
    QVERIFY(connectPo(po));
    QVERIFY(readRegisters(po));
    messages.clear();

    QCOMPARE(::kill(pid_t(m_server->processId()), SIGSTOP), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_mc->curState(), int(ScreenState::ServerList), WaitMs);
    QVERIFY2(!messages.isEmpty(), "no message");
    QCOMPARE(messages.first(), QStringLiteral("Демо: Сервер не отвечает"));
    QTRY_COMPARE_WITH_TIMEOUT(po.state(), QAbstractSocket::UnconnectedState, WaitMs);
    QVERIFY(portRefuses());

    QCOMPARE(::kill(pid_t(m_server->processId()), SIGCONT), 0);
    QVERIFY(login());
    QVERIFY(openDevice());
    QTcpSocket again;
    QVERIFY(connectPo(again));
    QVERIFY(readRegisters(again));
}

QTEST_MAIN(tst_FaultRecovery)
#include "tst_faultrecovery.moc"
