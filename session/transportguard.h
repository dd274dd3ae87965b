#ifndef TRANSPORTGUARD_H
#define TRANSPORTGUARD_H

#include <QObject>
#include <QPointer>

#include "websocketmessagescanner.h"

class QTcpSocket;
class QTimer;
class QWebSocket;

// Steers the TCP socket under a QWebSocket, which has no flow control of its
// own: reading from the server can be paused (the server then meets TCP's
// own flow control instead of filling this client's memory), the receive
// window is kept small so a pause holds the server back within about that
// much, and what waits to be sent is watched so a server that stops reading
// cannot make the client queue without bound. Between frames, reading takes
// a small budget per turn of the event loop: the WebSocket handles every
// message it has read in one go, so a flood of tiny messages would otherwise
// keep the window from answering for seconds.
class TransportGuard : public QObject
{
    Q_OBJECT

public:
    // Bytes the client takes in before a pause can take hold: one burst of
    // the kernel's receive buffer.
    static constexpr int ReceiveWindowBytes = 1024 * 1024;
    // What may wait to be sent before the server counts as not reading: the
    // relay holds the ПО back at 4 MiB, so only a server that takes nothing
    // (not even the answers to its own pings) gets here.
    static constexpr qint64 MaxUnsentBytes = 64 * 1024 * 1024;
    // What is read per turn beyond the rest of the frame being received.
    static constexpr qint64 ReadBudgetBytes = 4 * 1024;

    // maxFrameBytes: the largest frame the WebSocket takes; the budget
    // does not follow a larger one (the WebSocket ends the connection).
    TransportGuard(QWebSocket *webSocket, qint64 maxFrameBytes, QObject *parent = nullptr);

    // Once the WebSocket is connected: the receive window, and the watch on
    // what it reads.
    void attach();

    qint64 bytesToWrite() const;
    bool unsentOverLimit() const { return bytesToWrite() > MaxUnsentBytes; }

    // Stops reading from the server while true; a new connection starts
    // unpaused.
    void setReceivingPaused(bool paused);
    bool receivingPaused() const { return mPaused; }
    // The WebSocket's own processing may switch reading on again; the pause
    // is put back once that processing has returned.
    void reapplyLater();

signals:
    // The server sent bytes (any frame, or part of one): it is alive.
    void bytesArrived();

private:
    QTcpSocket *transport() const;
    QTimer *frameWaitTimer() const;
    void apply();
    void scanArrived();
    void fitReadBudget();

    QWebSocket *mWebSocket;
    // The socket found last; looked for again once it is gone or no longer
    // the WebSocket's, since every open makes a new one.
    mutable QPointer<QTcpSocket> mTransport;
    bool mPaused = false;
    bool mFrameWaitHeld = false;
    qint64 mMaxFrameBytes;
    WebSocketMessageScanner mScanner{0};
    // What the WebSocket left unread the last time it had read: the start of
    // a frame that has not all arrived.
    qint64 mUnreadAfterReading = 0;
};

#endif // TRANSPORTGUARD_H
