#ifndef CLIENTSOCKET_H
#define CLIENTSOCKET_H

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>

#include "websocketmessagescanner.h"

// Holds back the reading of one client's TCP connection: it reads a bounded
// amount ahead of the client's WebSocket and can hold the client back
// altogether.
//
// QWebSocket has no pause: it reads whatever its socket has, and once it
// has read part of a frame it waits at most 5 s for the rest and then
// closes the connection ("Timeout when reading data from socket"), so
// simply not reading from under it breaks the connection. Once the
// WebSocket handshake is done, the socket therefore offers its reader
// whole messages only: bytes after the last complete message do not count
// in its bytesAvailable() until that message is complete. The WebSocket
// never holds part of a frame, and reading can stop at any moment. The
// socket reads at most ReadAheadBytes beyond what its reader has taken,
// plus what the message that has begun still needs; while held it offers
// nothing and reads nothing more, and the client meets TCP's flow control.
//
// The socket is made by create(): a plain QTcpSocket, or a QSslSocket for
// TLS, where the holding back applies to the decrypted bytes. A plain
// connection is not a QSslSocket left unencrypted: going through its inner
// socket cost the server half again as much CPU per byte. This object is
// the socket's child and what the rest of the server talks to.
class ClientSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ReadAheadBytes = 256 * 1024;
    // Room for the WebSocket handshake; a longer one never completes.
    static constexpr qint64 HandshakeBytes = 64 * 1024;

    // A new connection's socket, a QSslSocket when tls.
    static QTcpSocket *create(bool tls, QObject *parent);
    // The holding back of a socket made by create(), else null.
    static ClientSocket *of(QTcpSocket *socket);

    QTcpSocket *socket() const { return mSocket; }

    // From here on the bytes are WebSocket frames, messages of at most
    // maxMessageBytes; one that announces more is reported by
    // messageTooLarge().
    void startMessages(qint64 maxMessageBytes);
    void setHeld(bool held);
    bool isHeld() const { return mHeld; }
    // All bytes received and not yet read, whole messages or not.
    qint64 unreadBytes() const { return mUnread(); }

    // What the socket offers its reader of the unread bytes.
    qint64 offered() const;
    // Reads the bytes that have just arrived; called by the socket before
    // anyone else hears of them.
    void bytesArrived();

signals:
    void messageTooLarge();
    // The client sent something, a ping or part of a frame included: it is
    // alive, even when it is holding back what the server sends it.
    void bytesReceived();

private:
    ClientSocket(QTcpSocket *socket, std::function<qint64()> unread);

    void bytesTaken();
    void limitReading();

    QTcpSocket *mSocket;
    std::function<qint64()> mUnread;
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
