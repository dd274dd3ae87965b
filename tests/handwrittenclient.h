#ifndef HANDWRITTENCLIENT_H
#define HANDWRITTENCLIENT_H

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

#include "clientlistener.h"
#include "clientsocket.h"

// What the demo server's tests write to it by hand, frame by frame, so that
// a test can cut a message anywhere.

// One WebSocket frame as a client sends it, masked unless told otherwise,
// with the shortest length field that fits.
inline QByteArray clientFrame(quint8 opcode, const QByteArray &payload, bool final = true, bool masked = true)
{
    QByteArray bytes(1, static_cast<char>((final ? 0x80 : 0) | opcode));
    const quint8 maskBit = masked ? 0x80 : 0;
    const quint64 size = static_cast<quint64>(payload.size());
    if (size < 126) {
        bytes.append(static_cast<char>(maskBit | size));
    } else if (size < 65536) {
        bytes.append(static_cast<char>(maskBit | 126));
        for (int shift = 8; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>(size >> shift));
    } else {
        bytes.append(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>(size >> shift));
    }
    if (!masked)
        return bytes + payload;
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    bytes.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        bytes.append(static_cast<char>(payload.at(i) ^ mask[i % 4]));
    return bytes;
}

inline QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251 + seed);
    return bytes;
}

// The rows of a "stream" (QByteArray) and "messages" (QByteArrayList)
// table: streams of frames and the whole messages they carry, small ones,
// one larger than a ClientSocket reads ahead, and one in fragments with
// pings between them.
inline void addWholeMessageRows()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArrayList>("messages");
    QByteArray small;
    QByteArrayList smallMessages;
    for (int i = 0; i < 1000; ++i) {
        smallMessages.append(pattern(100, i));
        small += clientFrame(2, smallMessages.constLast());
    }
    const QByteArray large = pattern(int(4 * ClientSocket::ReadAheadBytes));
    QByteArray fragments;
    for (int i = 0; i < 16; ++i) {
        const QByteArray piece = large.mid(i * large.size() / 16, large.size() / 16);
        fragments += clientFrame(i == 0 ? 2 : 0, piece, i == 15) + (i < 15 ? clientFrame(9, "ping") : QByteArray());
    }
    QTest::newRow("a thousand small messages") << small << smallMessages;
    QTest::newRow("one frame larger than the read-ahead") << clientFrame(2, large) << QByteArrayList{large};
    QTest::newRow("sixteen fragments with pings between") << fragments << QByteArrayList{large};
}

// The server's end of one WebSocket wired as the demo server wires it (a
// ClientSocket from ClientListener handed to QWebSocketServer at once), and
// a client that writes its frames by hand, over TLS when the server is
// given a configuration, so a test can cut them anywhere and stop in the
// middle of one.
struct HandWrittenClient
{
    static constexpr int WaitMs = 10000;

    ClientListener listener;
    QWebSocketServer handshakes{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QSslSocket client;
    std::unique_ptr<QWebSocket> server;
    ClientSocket *transport = nullptr;

    bool open(qint64 maxMessageBytes, const QSslConfiguration &serverTls = QSslConfiguration(),
              const QSslConfiguration &clientTls = QSslConfiguration())
    {
        const bool tls = !serverTls.isNull();
        if (tls)
            listener.setTlsConfiguration(serverTls);
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this]() {
            QTcpSocket *socket = listener.nextPendingConnection();
            transport = ClientSocket::of(socket);
            handshakes.handleConnection(socket);
        });
        QObject::connect(&handshakes, &QWebSocketServer::newConnection, &handshakes, [this, maxMessageBytes]() {
            server.reset(handshakes.nextPendingConnection());
            transport->startMessages(maxMessageBytes);
        });
        if (tls) {
            client.setSslConfiguration(clientTls);
            // The server's end runs in this thread: the wait must turn the event loop.
            QSignalSpy encrypted(&client, &QSslSocket::encrypted);
            client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
            if (!encrypted.wait(WaitMs))
                return false;
        } else {
            client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
            if (!client.waitForConnected(WaitMs))
                return false;
        }
        client.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray response;
        return QTest::qWaitFor([&]() { return (response += client.readAll()).contains("\r\n\r\n") && server; },
                               WaitMs)
            && response.startsWith("HTTP/1.1 101");
    }
};

#endif // HANDWRITTENCLIENT_H
