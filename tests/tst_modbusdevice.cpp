#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "modbusdevice.h"
#include "modbusframer.h"
#include "objectline.h"
#include "testsupport.h"

// Frames are written out in hex with their CRC computed independently of
// the code under test, so a wrong CRC routine cannot agree with itself.
static QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

class tst_ModbusDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void crc16_data();
    void crc16();
    void answers_data();
    void answers();
    void registersKeepWrites();
    void broadcastWritesWithoutAnswer();
    void stream_data();
    void stream();
    void onlyAddressedDeviceAnswers();
    void initialRegisters();
    void largeTransfer_data();
    void largeTransfer();
    void heldLineAnswersOnRelease();
    void heldExternalDevice_data();
    void heldExternalDevice();
    void busyUntilExternalDeviceReads();

private:
    QList<QByteArray> exchange(ModbusDevice *device, const QByteArrayList &chunks);
    bool openExternal(ObjectLine *line, QTcpServer *device, QTcpSocket **peer);

    TemporaryWorkingDir *m_workDir = nullptr;
};

void tst_ModbusDevice::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
}

void tst_ModbusDevice::cleanup()
{
    delete m_workDir;
    m_workDir = nullptr;
}

// Sends the chunks down a fresh line to the device and collects what comes
// back.
QList<QByteArray> tst_ModbusDevice::exchange(ModbusDevice *device, const QByteArrayList &chunks)
{
    ObjectLine line(Scenario::Object(), {device});
    QSignalSpy received(&line, &ObjectLine::received);
    line.open();
    for (const QByteArray &chunk : chunks)
        line.send(chunk);
    QList<QByteArray> responses;
    for (const QList<QVariant> &arguments : qAsConst(received))
        responses.append(arguments.at(0).toByteArray());
    return responses;
}

void tst_ModbusDevice::crc16_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint16>("crc");
    QTest::newRow("empty") << QByteArray() << quint16(0xFFFF);
    QTest::newRow("read 10 registers") << hex("01030000000a") << quint16(0xCDC5);
    QTest::newRow("write single register") << hex("010600010003") << quint16(0x0B98);
}

// The CRC matches the published Modbus examples (low byte sent first).
void tst_ModbusDevice::crc16()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint16, crc);
    QCOMPARE(ModbusFramer::crc16(bytes), crc);
}

void tst_ModbusDevice::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("response");

    QTest::newRow("rtu read 2") << hex("010300000002c40b") << hex("0103041234567881 07");
    QTest::newRow("rtu write single") << hex("0106000200ff684a") << hex("0106000200ff684a");
    QTest::newRow("rtu write multiple") << hex("01100003000204000a010213e9") << hex("011000030002b1c8");
    QTest::newRow("rtu read past the end") << hex("01030009000214 09") << hex("018302c0f1");
    QTest::newRow("rtu read 0 registers") << hex("01030000000045ca") << hex("0183030131");
    QTest::newRow("rtu read 126 registers") << hex("01030000007ec5ea") << hex("0183030131");
    QTest::newRow("rtu write multiple, byte count short") << hex("0110000000020300010094 16") << hex("0190030c01");
    QTest::newRow("rtu write single past the end") << hex("0106000a00016808") << hex("018602c3a1");
    QTest::newRow("rtu read coils") << hex("0101000000083dcc") << hex("0181018190");
    QTest::newRow("rtu unknown layout") << hex("012b0e01007077") << hex("01ab019ef0");
    QTest::newRow("rtu bad crc") << hex("010300000002c40c") << QByteArray();
    QTest::newRow("rtu other address") << hex("0203000000018439") << QByteArray();

    QTest::newRow("tcp read 2") << hex("000700000006 01 0300000002") << hex("000700000007 01 030412345678");
    QTest::newRow("tcp write single") << hex("abcd00000006 01 06000200ff") << hex("abcd00000006 01 06000200ff");
    QTest::newRow("tcp write multiple")
        << hex("00010000000b 01 10000300020400 0a0102") << hex("000100000006 01 1000030002");
    QTest::newRow("tcp read past the end") << hex("000200000006 01 0300090002") << hex("000200000003 01 8302");
    QTest::newRow("tcp read coils") << hex("000300000006 01 0100000008") << hex("000300000003 01 8101");
    QTest::newRow("tcp unknown function") << hex("000400000004 01 2b0e01") << hex("000400000003 01 ab01");
    QTest::newRow("tcp other unit") << hex("000500000006 07 0300000001") << QByteArray();
}

// Each supported request gets its response, each other request its
// exception, in the framing the request came in; requests for another
// device or with a bad CRC get nothing.
void tst_ModbusDevice::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);
    ModbusDevice device(1, 10, {0x1234, 0x5678});
    const QList<QByteArray> responses = exchange(&device, {request});
    QCOMPARE(responses, response.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{response});
}

// Written registers read back, across framings and across line connections.
void tst_ModbusDevice::registersKeepWrites()
{
    ModbusDevice device(1, 10, {});
    QCOMPARE(exchange(&device, {hex("00010000000b 01 10000000020400060000")}),
             QList<QByteArray>{hex("000100000006 01 1000000002")});
    QCOMPARE(exchange(&device, {hex("01060004000789c9")}), QList<QByteArray>{hex("01060004000789c9")});
    QCOMPARE(exchange(&device, {hex("000200000006 01 0300000005")}),
             QList<QByteArray>{hex("00020000000d 01 030a00060000000000000007")});
    QCOMPARE(device.registers().mid(0, 5), (QVector<quint16>{6, 0, 0, 0, 7}));
}

// A write to address 0 reaches the device and is not answered.
void tst_ModbusDevice::broadcastWritesWithoutAnswer()
{
    ModbusDevice device(1, 10, {});
    QCOMPARE(exchange(&device, {hex("0006000400078818")}), QList<QByteArray>());
    QCOMPARE(device.registers().at(4), quint16(7));
}

void tst_ModbusDevice::stream_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("responses");

    const QByteArray rtuRead = hex("010300000002c40b");
    const QByteArray rtuAnswer = hex("0103041234567881 07");
    const QByteArray tcpRead = hex("000700000006 01 0300000002");
    const QByteArray tcpAnswer = hex("000700000007 01 030412345678");
    auto bytewise = [](const QByteArray &frame) {
        QByteArrayList chunks;
        for (const char c : frame)
            chunks.append(QByteArray(1, c));
        return chunks;
    };

    QTest::newRow("rtu one byte at a time") << bytewise(rtuRead) << QByteArrayList{rtuAnswer};
    QTest::newRow("tcp one byte at a time") << bytewise(tcpRead) << QByteArrayList{tcpAnswer};
    // The answers to the requests of one chunk go back together.
    QTest::newRow("two rtu requests in one chunk") << QByteArrayList{rtuRead + rtuRead}
                                                   << QByteArrayList{rtuAnswer + rtuAnswer};
    QTest::newRow("tcp and rtu in one chunk") << QByteArrayList{tcpRead + rtuRead}
                                              << QByteArrayList{tcpAnswer + rtuAnswer};
    QTest::newRow("request split across a joined chunk")
        << QByteArrayList{rtuRead.left(3), rtuRead.mid(3) + tcpRead.left(9), tcpRead.mid(9)}
        << QByteArrayList{rtuAnswer, tcpAnswer};
    // The first 8 bytes of this RTU write to register 0 form a complete,
    // plausible MBAP frame (length 2, function 0x2b); on a line that speaks
    // RTU the rest of the write is awaited.
    const QByteArray rtuWriteAt0 = hex("01100000000204 2b000000 fa4b");
    QTest::newRow("rtu write to register 0 split after 8 bytes")
        << QByteArrayList{rtuRead, rtuWriteAt0.left(8), rtuWriteAt0.mid(8)}
        << QByteArrayList{rtuAnswer, hex("011000000002 41c8")};
    // Transaction id 0x0010 reads like the start of an RTU write-multiple.
    QTest::newRow("tcp transaction id that looks like rtu function 16")
        << QByteArrayList{hex("001000000006 01 0300000002")} << QByteArrayList{hex("001000000007 01 030412345678")};
    QTest::newRow("corrupt frame, then a request")
        << QByteArrayList{hex("ffffffffffffffff"), rtuRead} << QByteArrayList{rtuAnswer};
    QTest::newRow("request behind garbage in one chunk")
        << QByteArrayList{hex("55aa") + tcpRead} << QByteArrayList{tcpAnswer};
    // Read as RTU, "00a0 0000" (address 0, unknown function a0) ends in a
    // matching CRC "0006"; on a line that speaks TCP it stays the start of
    // an MBAP request, whole or split there.
    const QByteArray tcpWithRtuCrc = hex("00a000000006 01 0300000002");
    const QByteArray tcpWithRtuCrcAnswer = hex("00a000000007 01 030412345678");
    QTest::newRow("tcp request whose start ends in an rtu crc")
        << QByteArrayList{tcpRead + tcpWithRtuCrc + tcpRead} << QByteArrayList{tcpAnswer + tcpWithRtuCrcAnswer + tcpAnswer};
    QTest::newRow("tcp request split where its start ends in an rtu crc")
        << QByteArrayList{tcpRead + tcpWithRtuCrc.left(6), tcpWithRtuCrc.mid(6)}
        << QByteArrayList{tcpAnswer, tcpWithRtuCrcAnswer};
}

// Requests are found in the byte stream however the chunks cut it.
void tst_ModbusDevice::stream()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, responses);
    ModbusDevice device(1, 10, {0x1234, 0x5678});
    QCOMPARE(exchange(&device, chunks), QList<QByteArray>(responses));
}

// Three devices on one line: a request is answered only by its address.
void tst_ModbusDevice::onlyAddressedDeviceAnswers()
{
    ModbusDevice first(1, 10, {1});
    ModbusDevice second(2, 10, {2});
    ModbusDevice third(3, 10, {3});
    ObjectLine line(Scenario::Object(), {&first, &second, &third});
    QSignalSpy received(&line, &ObjectLine::received);
    line.open();
    line.send(hex("000900000006 02 0300000001"));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), hex("000900000005 02 03020002"));
}

// Registers start from the listed values and are 0 after them; values
// beyond the register count are not kept.
void tst_ModbusDevice::initialRegisters()
{
    QCOMPARE(ModbusDevice(1, 4, {5, 6}).registers(), (QVector<quint16>{5, 6, 0, 0}));
    QCOMPARE(ModbusDevice(1, 2, {5, 6, 7}).registers(), (QVector<quint16>{5, 6}));
}

namespace {

constexpr int WaitMs = 60000;

// Every byte the line emitted so far, in order.
QByteArray joined(const QSignalSpy &received)
{
    QByteArray bytes;
    for (const QList<QVariant> &arguments : received)
        bytes += arguments.at(0).toByteArray();
    return bytes;
}

// Reads of registers 0 and 1 of unit 1, with transaction ids counting up
// through every value, and the answers of a device holding 0x1234, 0x5678.
void tcpReads(int count, QByteArray *requests, QByteArray *answers)
{
    for (int i = 0; i < count; ++i) {
        const char id[2] = {static_cast<char>(i >> 8), static_cast<char>(i)};
        *requests += QByteArray(id, 2) + hex("00000006 01 0300000002");
        *answers += QByteArray(id, 2) + hex("00000007 01 030412345678");
    }
}

Scenario::Object externalObject(quint16 port)
{
    Scenario::Device device;
    device.name = QStringLiteral("Внешний");
    device.modbusRTUAddr = 1;
    device.kind = Scenario::Device::Kind::External;
    device.host = QStringLiteral("127.0.0.1");
    device.port = port;
    Scenario::Object object;
    object.name = QStringLiteral("Стенд");
    object.state = 1;
    object.devices = {device};
    return object;
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

} // namespace

void tst_ModbusDevice::largeTransfer_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QByteArray>("answers");
    QByteArray tcpRequests;
    QByteArray tcpAnswers;
    tcpReads(4000000 / 12, &tcpRequests, &tcpAnswers);
    QTest::newRow("tcp, 4 MB") << tcpRequests << tcpAnswers;
    QTest::newRow("rtu, 4 MB") << hex("010300000002c40b").repeated(500000)
                               << hex("0103041234567881 07").repeated(500000);
}

// Megabytes of requests in one chunk are all answered, in order, in
// messages of bounded size spread over turns of the event loop.
void tst_ModbusDevice::largeTransfer()
{
    QFETCH(QByteArray, requests);
    QFETCH(QByteArray, answers);
    ModbusDevice device(1, 10, {0x1234, 0x5678});
    ObjectLine line(Scenario::Object(), {&device});
    QSignalSpy received(&line, &ObjectLine::received);
    line.open();
    line.send(requests);
    QCOMPARE(received.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(joined(received).size(), answers.size(), WaitMs);
    QVERIFY(joined(received) == answers);
    for (const QList<QVariant> &arguments : qAsConst(received))
        QVERIFY(arguments.at(0).toByteArray().size() <= ObjectLine::MaxMessageBytes + ModbusFramer::MaxFrameSize);
    QCOMPARE(line.pendingBytes(), qint64(0));
}

// A held line answers nothing and is busy once more than BusyBytes wait;
// released, it answers every request in order and reports drained once.
void tst_ModbusDevice::heldLineAnswersOnRelease()
{
    QByteArray requests;
    QByteArray answers;
    tcpReads(2 * ObjectLine::BusyBytes / 12, &requests, &answers);
    ModbusDevice device(1, 10, {0x1234, 0x5678});
    ObjectLine line(Scenario::Object(), {&device});
    QSignalSpy received(&line, &ObjectLine::received);
    QSignalSpy drained(&line, &ObjectLine::drained);
    line.open();
    line.setDeliveryHeld(true);
    line.send(requests.left(100));
    QVERIFY(!line.isBusy());
    line.send(requests.mid(100));
    QVERIFY(line.isBusy());
    QCOMPARE(line.pendingBytes(), qint64(requests.size()));
    QCOMPARE(received.count(), 0);

    line.setDeliveryHeld(false);
    QTRY_COMPARE_WITH_TIMEOUT(joined(received).size(), answers.size(), WaitMs);
    QVERIFY(joined(received) == answers);
    QCOMPARE(drained.count(), 1);
    QVERIFY(!line.isBusy());
}

// Connects a line with one external device to the fake device.
bool tst_ModbusDevice::openExternal(ObjectLine *line, QTcpServer *device, QTcpSocket **peer)
{
    QSignalSpy opened(line, &ObjectLine::opened);
    line->open();
    if (!opened.wait(WaitMs))
        return false;
    if (!device->hasPendingConnections() && !device->waitForNewConnection(WaitMs))
        return false;
    *peer = device->nextPendingConnection();
    return *peer != nullptr;
}

void tst_ModbusDevice::heldExternalDevice_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("less than the line reads ahead") << int(ObjectLine::DeviceReadBufferBytes / 2);
    QTest::newRow("more than the line reads ahead") << int(8 * ObjectLine::DeviceReadBufferBytes);
}

// While held, nothing of a device's bytes comes out, even after the device
// has sent them all and closed; released, every byte comes out in order and
// only then is the line reported lost.
void tst_ModbusDevice::heldExternalDevice()
{
    QFETCH(int, size);
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost, 0));
    ObjectLine line(externalObject(device.serverPort()), {});
    QStringList events;
    connect(&line, &ObjectLine::received, this, [&events]() {
        if (events.isEmpty() || events.constLast() != QLatin1String("received"))
            events.append(QStringLiteral("received"));
    });
    connect(&line, &ObjectLine::lost, this, [&events]() { events.append(QStringLiteral("lost")); });
    QSignalSpy received(&line, &ObjectLine::received);
    QTcpSocket *peer = nullptr;
    QVERIFY(openExternal(&line, &device, &peer));

    line.setDeliveryHeld(true);
    const QByteArray sent = pattern(size);
    peer->write(sent);
    peer->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, WaitMs);
    QCOMPARE(received.count(), 0);
    QVERIFY(events.isEmpty());

    line.setDeliveryHeld(false);
    QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{"received", "lost"}), WaitMs);
    QVERIFY(joined(received) == sent);
}

// Bytes an external device has not read yet keep the line busy once the
// network holds no more of them (each send goes to the network at once);
// once it has read them all the line is drained, and they arrived in order.
void tst_ModbusDevice::busyUntilExternalDeviceReads()
{
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost, 0));
    ObjectLine line(externalObject(device.serverPort()), {});
    QSignalSpy drained(&line, &ObjectLine::drained);
    QTcpSocket *peer = nullptr;
    QVERIFY(openExternal(&line, &device, &peer));

    const QByteArray chunk = pattern(int(ObjectLine::BusyBytes));
    QByteArray sent;
    for (int i = 0; i < 256 && !line.isBusy(); ++i) {
        line.send(chunk);
        sent += chunk;
    }
    QVERIFY(line.isBusy());
    QByteArray atDevice;
    QTRY_VERIFY_WITH_TIMEOUT((atDevice += peer->readAll()).size() >= sent.size(), WaitMs);
    QVERIFY(atDevice == sent);
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, WaitMs);
    QVERIFY(!line.isBusy());
}

QTEST_GUILESS_MAIN(tst_ModbusDevice)
#include "tst_modbusdevice.moc"
