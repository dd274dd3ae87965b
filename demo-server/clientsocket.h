#ifndef CLIENTSOCKET_H
#define CLIENTSOCKET_H

#include <QObject>
#include <QSslSocket>

#include "websocketmessagescanner.h"

// The TCP connection of one client: it reads a bounded amount ahead of the
// client's WebSocket and can hold the client back altogether.
//
// QWebSocket has no pause: it reads whatever its socket has, and once it
// has read part of a frame it waits at most 5 s for the rest and then
// closes the connection ("Timeout when reading data from socket"), so
// simply not reading from under it breaks the connection. Once the
// WebSocket handshake is done, this socket therefore offers its reader
// whole messages only: bytes after the last complete message do not count
// in bytesAvailable() until that message is complete. The WebSocket never
// holds part of a frame, and reading can stop at any moment. The socket
// reads at most ReadAheadBytes beyond what its reader has taken, plus what
// the message that has begun still needs; while held it offers nothing and
// reads nothing more, and the client meets TCP's flow control.
//
// It is a QSslSocket so the same holding back works over TLS, where it
// applies to the decrypted bytes; without server encryption started it is
// a plain TCP connection.
class ClientSocket : public QSslSocket
{
    Q_OBJECT

public:
    static constexpr qint64 ReadAheadBytes = 256 * 1024;
    // Room for the WebSocket handshake; a longer one never completes.
    static constexpr qint64 HandshakeBytes = 64 * 1024;

    explicit ClientSocket(QObject *parent = nullptr);

    // From here on the bytes are WebSocket frames, messages of at most
    // maxMessageBytes; one that announces more is reported by
    // messageTooLarge().
    void startMessages(qint64 maxMessageBytes);
    void setHeld(bool held);
    bool isHeld() const { return mHeld; }

    qint64 bytesAvailable() const override;
    // Over TLS, what waits to be encrypted and what waits, encrypted, for
    // the network: the server's bound on what waits for a client counts both.
    qint64 bytesToWrite() const override;

signals:
    void messageTooLarge();
    // The client sent something, a ping or part of a frame included: it is
    // alive, even when it is holding back what the server sends it.
    void bytesReceived();

private:
    void bytesArrived();
    void bytesTaken();
    void limitReading();

    // The receiver of this socket's own notifications: the WebSocket cuts
    // every connection from its socket to the socket itself.
    QObject mWatcher;
    WebSocketMessageScanner mScanner{0};
    bool mMessages = false;
    bool mHeld = false;
    // Unread bytes when last looked at. The reader asks bytesAvailable()
    // after each read, and new bytes are looked at before anyone else hears
    // of them, so the growth since then is what has just arrived.
    mutable qint64 mLastUnread = 0;
    mutable bool mTakenNoticed = false;
};

#endif // CLIENTSOCKET_H
