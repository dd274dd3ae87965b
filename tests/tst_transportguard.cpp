#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include "fakeserver.h"
#include "testsupport.h"
#include "transportguard.h"
#include "websocketmessagescanner.h"

namespace {

// A frame header as a server writes it: final, binary, unmasked unless a
// mask is given.
QByteArray header(qint64 length, const QByteArray &mask = QByteArray())
{
    QByteArray bytes(1, '\x82');
    const char maskBit = mask.isEmpty() ? 0 : '\x80';
    if (length < 126) {
        bytes.append(char(length) | maskBit);
    } else if (length < 65536) {
        bytes.append(char(126) | maskBit);
        for (int shift = 8; shift >= 0; shift -= 8)
            bytes.append(char((length >> shift) & 0xff));
    } else {
        bytes.append(char(127) | maskBit);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((length >> shift) & 0xff));
    }
    return bytes + mask;
}

} // namespace

// The guard on a real WebSocket, against the tests' fake server on
// 127.0.0.1.
class tst_TransportGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unreadByFrameReader_data();
    void unreadByFrameReader();
    void framesAfterTheHandshakeAreFollowed();

private:
    std::unique_ptr<TemporaryWorkingDir> m_workDir;
};

void tst_TransportGuard::init()
{
    m_workDir = std::make_unique<TemporaryWorkingDir>();
    QVERIFY(m_workDir->isValid());
}

void tst_TransportGuard::cleanup()
{
    m_workDir.reset();
}

void tst_TransportGuard::unreadByFrameReader_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("unread");
    const QByteArray whole = header(3) + "abc";
    const QByteArray mask("\x01\x02\x03\x04", 4);
    QTest::newRow("nothing") << QByteArray() << qint64(0);
    QTest::newRow("whole frames") << whole + header(0) + whole << qint64(0);
    QTest::newRow("first byte of a header") << whole + header(3).left(1) << qint64(1);
    QTest::newRow("two bytes of a header with a long length") << whole + header(70000).left(2) << qint64(0);
    QTest::newRow("part of the long length") << whole + header(70000).left(7) << qint64(5);
    QTest::newRow("part of the short length") << header(300).left(3) << qint64(1);
    QTest::newRow("header whole, part of the payload") << whole + header(300) + QByteArray(120, 'x') << qint64(120);
    QTest::newRow("length whole, part of the mask") << header(300, mask).left(6) << qint64(2);
    QTest::newRow("masked header whole, no payload yet") << header(300, mask) << qint64(0);
}

// What Qt's WebSocket leaves unread of the bytes scanned: every whole frame
// and every whole header part are taken, anything less waits.
void tst_TransportGuard::unreadByFrameReader()
{
    QFETCH(QByteArray, stream);
    QFETCH(qint64, unread);
    WebSocketMessageScanner scanner(32 * 1024 * 1024);
    QVERIFY(scanner.scan(stream.constData(), stream.size()));
    QCOMPARE(scanner.unreadByFrameReader(), unread);
}

// The WebSocket reads the frames that come with the handshake's answer
// inside the call that reports the connection, not on a call queued behind
// the guard's scan. Bytes that arrive right after are still followed frame
// by frame, so a large frame that starts there is given room to arrive
// whole instead of a few KiB per turn of the event loop.
void tst_TransportGuard::framesAfterTheHandshakeAreFollowed()
{
    FakeServer server;
    // Its key request goes out with the handshake's answer.
    server.autoplay = true;
    QVERIFY(server.isListening());
    QWebSocket webSocket;
    TransportGuard guard(&webSocket, 32 * 1024 * 1024);
    const auto transport = [&webSocket] {
        return webSocket.findChild<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    };

    // A binary frame of 1 MiB, its length in eight bytes, and the first of
    // its payload: zeros, which read as empty frames to anything out of
    // step with the stream.
    const qint64 frameLength = 1024 * 1024;
    const qint64 payloadSent = 1000;
    const QByteArray start = header(frameLength) + QByteArray(int(payloadSent), '\0');

    qint64 cameWithTheHandshake = 0;
    connect(&webSocket, &QWebSocket::connected, &guard, [&] {
        guard.attach();
        cameWithTheHandshake = transport()->bytesAvailable();
        server.writeToTransport(start);
    });
    webSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.port())));

    QTRY_VERIFY(transport() && transport()->bytesAvailable() == payloadSent);
    QVERIFY2(cameWithTheHandshake > 0, "no frame came with the handshake's answer");
    QTRY_VERIFY2(transport()->readBufferSize() - transport()->bytesAvailable() >= frameLength - payloadSent,
                 qPrintable(QStringLiteral("room for %1 bytes")
                                .arg(transport()->readBufferSize() - transport()->bytesAvailable())));
}

// Qt's plain event loop sends the events posted during one turn only on
// the next, after it has polled the sockets: bytes that arrive right after
// the handshake are then read before anything the guard queued from inside
// it, every time. GLib's loop does the same only now and then.
int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    tst_TransportGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_transportguard.moc"
