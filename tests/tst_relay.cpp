#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

#include <sys/socket.h>

#include "relay.h"
#include "relaylink.h"
#include "testsupport.h"

namespace {

// The session's side of the relay, played by the test: it keeps what the
// relay sends and lets the test say how much still waits to go out.
class FakeLink : public RelayLink
{
public:
    void sendToDevice(const QByteArray &data) override
    {
        sent.append(data);
        ++chunks;
        if (onSend)
            onSend();
    }
    qint64 bytesToSend() const override { return backlog; }
    void setReceivingPaused(bool paused) override { pauses << paused; }

    QByteArray sent;
    int chunks = 0;
    qint64 backlog = 0;
    QList<bool> pauses;
    // What the session does inside a send, such as ending itself.
    std::function<void()> onSend;
};

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// The connection is reset instead of closed: the peer gets RST, as from a
// program that is killed or crashes.
void resetConnection(QTcpSocket &socket)
{
    const linger hard = { 1, 0 };
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.abort();
}

// Whether this machine can listen on ::1 at all.
bool hasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// An address of this machine other than a loopback one, or a null address
// where the machine has none (a container with loopback only). IPv6
// link-local addresses need a scope to be reached and are skipped.
QHostAddress otherAddressOfThisMachine()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && !address.isLinkLocal())
            return address;
    }
    return QHostAddress();
}

// Connects to the address and port and reports whether the connection was
// taken.
bool reaches(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(5000);
}

} // namespace

Q_DECLARE_METATYPE(QHostAddress)

// The relay alone, with a fake session and real sockets on 127.0.0.1 as the
// ПО.
class tst_Relay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portsTheUserCannotUseAreRefused_data();
    void portsTheUserCannotUseAreRefused();
    void takenPortIsRefused_data();
    void takenPortIsRefused();
    void portForThisComputerOrTheNetwork_data();
    void portForThisComputerOrTheNetwork();
    void onePoAtATime();
    void onePoAtATimeAcrossLoopbackAddresses();
    void poBytesGoToTheLinkInOrder();
    void deviceBytesGoToThePo();
    void deviceBytesWithoutPoAreDropped();
    void busyLinkHoldsThePoBack();
    void slowPoHoldsTheLinkBack();
    void poLeavingIsReportedAndReleasesTheLink();
    void droppingThePoKeepsThePort();
    void poResetWhileDeviceBytesFlow();
    void poThatReconnectsAtOnceIsTaken();
    void sessionEndingWhileANewcomerWaits();

private:
    bool connectPo(QTcpSocket &po);

    FakeLink *m_link = nullptr;
    Relay *m_relay = nullptr;
};

void tst_Relay::init()
{
    m_link = new FakeLink;
    m_relay = new Relay(m_link);
    QVERIFY(m_relay->listen(freePort()));
}

void tst_Relay::cleanup()
{
    delete m_relay;
    m_relay = nullptr;
    delete m_link;
    m_link = nullptr;
}

bool tst_Relay::connectPo(QTcpSocket &po)
{
    QSignalSpy connected(m_relay, &Relay::poConnected);
    po.connectToHost(QHostAddress::LocalHost, m_relay->port());
    return po.waitForConnected(5000) && (connected.count() == 1 || connected.wait(5000))
           && m_relay->hasPo();
}

void tst_Relay::portsTheUserCannotUseAreRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("zero lets the system choose") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("one above the range") << 65536;
    QTest::newRow("would wrap to 5000") << 70536;
}

// A port outside 1..65535 is never opened, and a port open before is closed.
void tst_Relay::portsTheUserCannotUseAreRefused()
{
    QFETCH(int, port);
    QVERIFY(m_relay->isListening());
    QVERIFY(!m_relay->listen(port));
    QVERIFY(!m_relay->isListening());
}

void tst_Relay::takenPortIsRefused_data()
{
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<QHostAddress>("heldOn");

    QTest::newRow("every interface, held on every interface") << false << QHostAddress(QHostAddress::Any);
    QTest::newRow("this computer, held on every interface") << true << QHostAddress(QHostAddress::Any);
    QTest::newRow("this computer, held on 127.0.0.1") << true << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("this computer, held on ::1") << true << QHostAddress(QHostAddress::LocalHostIPv6);
}

// A port another program holds on any of the addresses the relay needs is
// refused as a whole (no half-open port), and that program keeps it.
void tst_Relay::takenPortIsRefused()
{
    QFETCH(bool, localOnly);
    QFETCH(QHostAddress, heldOn);
    if (heldOn == QHostAddress::LocalHostIPv6 && !hasIpv6Loopback())
        QSKIP("this machine has no ::1");
    QTcpServer other;
    QVERIFY(other.listen(heldOn, 0));
    QVERIFY(!m_relay->listen(other.serverPort(), localOnly));
    QVERIFY(!m_relay->isListening());
    QVERIFY(m_relay->listeningAddresses().isEmpty());
    QVERIFY(other.isListening());
}

void tst_Relay::portForThisComputerOrTheNetwork_data()
{
    QTest::addColumn<bool>("localOnly");
    QTest::newRow("every interface") << false;
    QTest::newRow("this computer only") << true;
}

// The port for the network is open on every interface; the one for this
// computer only on 127.0.0.1 and ::1 (where the system has IPv6), takes a ПО
// through either, and refuses a connection to another address of this
// machine where it has one.
void tst_Relay::portForThisComputerOrTheNetwork()
{
    QFETCH(bool, localOnly);
    const quint16 port = freePort();
    QVERIFY(m_relay->listen(port, localOnly));
    QCOMPARE(m_relay->port(), port);

    QList<QHostAddress> expected{ QHostAddress(QHostAddress::Any) };
    if (localOnly) {
        expected = { QHostAddress(QHostAddress::LocalHost) };
        if (hasIpv6Loopback())
            expected << QHostAddress(QHostAddress::LocalHostIPv6);
    }
    QCOMPARE(m_relay->listeningAddresses(), expected);
    QVERIFY(reaches(QHostAddress::LocalHost, port));
    if (hasIpv6Loopback())
        QVERIFY(reaches(QHostAddress::LocalHostIPv6, port));

    const QHostAddress other = otherAddressOfThisMachine();
    if (other.isNull())
        return;
    QCOMPARE(reaches(other, port), !localOnly);
}

// The port for this computer only takes one ПО at a time over both loopback
// addresses: a second ПО on ::1 is closed at once while the first, on
// 127.0.0.1, keeps the relay, and after it has gone ::1 takes the next.
void tst_Relay::onePoAtATimeAcrossLoopbackAddresses()
{
    if (!hasIpv6Loopback())
        QSKIP("this machine has no ::1");
    QVERIFY(m_relay->listen(freePort(), true));
    QTcpSocket first;
    QVERIFY(connectPo(first));

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHostIPv6, m_relay->port());
    QVERIFY(second.waitForConnected(5000));
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
    first.write("first");
    QTRY_COMPARE(m_link->sent, QByteArray("first"));

    QSignalSpy left(m_relay, &Relay::poDisconnected);
    first.disconnectFromHost();
    QTRY_COMPARE(left.count(), 1);
    QSignalSpy connected(m_relay, &Relay::poConnected);
    QTcpSocket third;
    third.connectToHost(QHostAddress::LocalHostIPv6, m_relay->port());
    QVERIFY(third.waitForConnected(5000));
    QTRY_COMPARE(connected.count(), 1);
    third.write(" third");
    QTRY_COMPARE(m_link->sent, QByteArray("first third"));
}

// A second ПО is closed at once; the first keeps the relay and its bytes
// still flow.
void tst_Relay::onePoAtATime()
{
    QTcpSocket first;
    QVERIFY(connectPo(first));

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, m_relay->port());
    QVERIFY(second.waitForConnected(5000));
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);

    first.write("still here");
    QTRY_COMPARE(m_link->sent, QByteArray("still here"));
}

// Whatever the ПО writes reaches the link unaltered and in order, one
// notice per chunk handed over.
void tst_Relay::poBytesGoToTheLinkInOrder()
{
    QTcpSocket po;
    QVERIFY(connectPo(po));
    QSignalSpy forwarded(m_relay, &Relay::forwardedFromPo);

    const QByteArray sent = randomBytes(4 * 1024 * 1024);
    po.write(sent);
    QTRY_COMPARE_WITH_TIMEOUT(m_link->sent.size(), sent.size(), 20000);
    QVERIFY(m_link->sent == sent);
    QCOMPARE(forwarded.count(), m_link->chunks);
}

// The device's chunks reach the ПО in order, one notice per chunk.
void tst_Relay::deviceBytesGoToThePo()
{
    QTcpSocket po;
    QVERIFY(connectPo(po));
    QSignalSpy delivered(m_relay, &Relay::deliveredToPo);

    const QByteArray sent = randomBytes(256 * 1024);
    for (int offset = 0; offset < sent.size(); offset += 1000)
        m_relay->deliverToPo(sent.mid(offset, 1000));
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += po.readAll()).size() >= sent.size(), 20000);
    QVERIFY(received == sent);
    QCOMPARE(delivered.count(), (sent.size() + 999) / 1000);
}

// Device bytes with no ПО connected go nowhere and count for nothing.
void tst_Relay::deviceBytesWithoutPoAreDropped()
{
    QSignalSpy delivered(m_relay, &Relay::deliveredToPo);
    m_relay->deliverToPo("lost");
    QCOMPARE(delivered.count(), 0);
    QVERIFY(m_link->pauses.isEmpty());
}

// While the link has a full backlog the ПО is not read; once the link
// reports it has written enough, the waiting bytes follow in order.
void tst_Relay::busyLinkHoldsThePoBack()
{
    QTcpSocket po;
    QVERIFY(connectPo(po));
    m_link->backlog = Relay::SendHighWater;

    po.write("held back");
    QTRY_VERIFY(m_relay->poReadPaused());
    QVERIFY(m_link->sent.isEmpty());

    m_relay->linkWritten();
    QVERIFY2(m_relay->poReadPaused(), "a link still above the mark keeps the ПО waiting");

    m_link->backlog = Relay::SendHighWater - 1;
    m_relay->linkWritten();
    QTRY_COMPARE(m_link->sent, QByteArray("held back"));
    QVERIFY(!m_relay->poReadPaused());
}

// A ПО that does not read makes the relay pause the link once a bounded
// amount waits for it, and release it when the ПО reads again; every byte
// arrives.
void tst_Relay::slowPoHoldsTheLinkBack()
{
    QTcpSocket po;
    po.setReadBufferSize(64 * 1024);
    QVERIFY(connectPo(po));

    QByteArray sent;
    const QByteArray chunk = randomBytes(256 * 1024);
    for (int i = 0; i < 256 && !m_relay->linkReceivePaused(); ++i) {
        m_relay->deliverToPo(chunk);
        sent += chunk;
    }
    QVERIFY(m_relay->linkReceivePaused());
    QCOMPARE(m_link->pauses, QList<bool>{ true });
    QVERIFY(m_relay->poBytesToWrite() > Relay::PoHighWater);

    QByteArray received;
    connect(&po, &QTcpSocket::readyRead, this, [&] { received += po.readAll(); });
    received += po.readAll();
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= sent.size(), 30000);
    QVERIFY(received == sent);
    QCOMPARE(m_link->pauses, (QList<bool>{ true, false }));
}

// A ПО that leaves is reported once, and a link it had paused is released.
void tst_Relay::poLeavingIsReportedAndReleasesTheLink()
{
    QTcpSocket po;
    po.setReadBufferSize(64 * 1024);
    QVERIFY(connectPo(po));
    const QByteArray chunk(256 * 1024, 'x');
    for (int i = 0; i < 256 && !m_relay->linkReceivePaused(); ++i)
        m_relay->deliverToPo(chunk);
    QVERIFY(m_relay->linkReceivePaused());

    QSignalSpy left(m_relay, &Relay::poDisconnected);
    po.abort();
    QVERIFY(left.wait(5000));
    QCOMPARE(left.count(), 1);
    QVERIFY(!m_relay->hasPo());
    QVERIFY(!m_relay->linkReceivePaused());
    QCOMPARE(m_link->pauses, (QList<bool>{ true, false }));
    QVERIFY(m_relay->isListening());
}

// Dropping the ПО closes its connection without reporting it as gone by
// itself; the port takes the next ПО.
void tst_Relay::droppingThePoKeepsThePort()
{
    QTcpSocket po;
    QVERIFY(connectPo(po));
    QSignalSpy left(m_relay, &Relay::poDisconnected);

    m_relay->dropPo();
    QVERIFY(!m_relay->hasPo());
    QTRY_COMPARE(po.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(left.count(), 0);

    QTcpSocket next;
    QVERIFY(connectPo(next));
    next.write("next");
    QTRY_COMPARE(m_link->sent, QByteArray("next"));
}

// A ПО that resets its connection while the device's bytes arrive leaves the
// relay whole: the loss is reported once and the port takes the next ПО.
void tst_Relay::poResetWhileDeviceBytesFlow()
{
    QTcpSocket po;
    QVERIFY(connectPo(po));
    QSignalSpy left(m_relay, &Relay::poDisconnected);

    const QByteArray chunk = randomBytes(64 * 1024);
    m_relay->deliverToPo(chunk);
    resetConnection(po);
    for (int i = 0; i < 200 && left.isEmpty(); ++i) {
        m_relay->deliverToPo(chunk);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(left.count(), 1);
    QVERIFY(!m_relay->hasPo());
    m_relay->deliverToPo(chunk);

    QTcpSocket next;
    QVERIFY(connectPo(next));
    m_relay->deliverToPo("after");
    QByteArray received;
    QTRY_COMPARE(received += next.readAll(), QByteArray("after"));
}

// A ПО that closes and connects again at once, before the relay has heard of
// the close, gets the relay with its new connection, every time, and each
// connection's end is reported once.
void tst_Relay::poThatReconnectsAtOnceIsTaken()
{
    QSignalSpy left(m_relay, &Relay::poDisconnected);
    for (int round = 0; round < 40; ++round) {
        QTcpSocket po;
        QVERIFY(connectPo(po));
        po.write("q");
        QTRY_VERIFY(m_link->sent.endsWith("q"));
        po.disconnectFromHost();

        QTcpSocket next;
        next.connectToHost(QHostAddress::LocalHost, m_relay->port());
        QVERIFY(next.waitForConnected(5000));
        next.write("r");
        QTRY_VERIFY2(m_link->sent.endsWith("r") || next.state() != QAbstractSocket::ConnectedState,
                     "neither taken nor refused");
        QVERIFY2(next.state() == QAbstractSocket::ConnectedState,
                 qPrintable(QStringLiteral("round %1: the new connection was closed").arg(round)));
        QVERIFY(m_link->sent.endsWith("r"));
        next.disconnectFromHost();
        QTRY_VERIFY(!m_relay->hasPo());
        QCOMPARE(left.count(), 2 * (round + 1));
    }
}

// Settling the old ПО before a newcomer forwards what it last sent, and the
// session can end inside that send and close the port: the newcomer is then
// turned away, the port stays closed and no forwarding is counted.
void tst_Relay::sessionEndingWhileANewcomerWaits()
{
    QTcpSocket first;
    QVERIFY(connectPo(first));
    QSignalSpy connected(m_relay, &Relay::poConnected);
    QSignalSpy forwarded(m_relay, &Relay::forwardedFromPo);
    m_link->onSend = [this] { m_relay->close(); };

    first.write("last");
    QVERIFY(first.waitForBytesWritten(5000));
    QTcpSocket newcomer;
    newcomer.connectToHost(QHostAddress::LocalHost, m_relay->port());
    QVERIFY(newcomer.waitForConnected(5000));
    // The newcomer is taken before the relay has heard of the old ПО's bytes.
    QTcpServer *server = nullptr;
    for (QTcpServer *candidate : m_relay->findChildren<QTcpServer *>()) {
        if (candidate->isListening())
            server = candidate;
    }
    QVERIFY(server);
    QVERIFY(server->waitForNewConnection(5000));

    QCOMPARE(m_link->sent, QByteArray("last"));
    QVERIFY(!m_relay->hasPo());
    QVERIFY(m_relay->listeningAddresses().isEmpty());
    QCOMPARE(connected.count(), 0);
    QCOMPARE(forwarded.count(), 0);
    QTRY_COMPARE(newcomer.state(), QAbstractSocket::UnconnectedState);
}

QTEST_GUILESS_MAIN(tst_Relay)
#include "tst_relay.moc"
