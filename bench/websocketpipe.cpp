#include "websocketpipe.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace {

// TCP reads stop while this much is still queued on the WebSocket, so a
// WebSocket that drains slower than the TCP side writes holds the writer
// back through TCP instead of growing the queue.
constexpr qint64 MaxQueuedBytes = 4 * 1024 * 1024;
// What Qt reads from the kernel ahead of the pipe while reading is held.
constexpr qint64 TcpReadBufferBytes = 1024 * 1024;

} // namespace

WebSocketPipe::WebSocketPipe(QTcpSocket *tcp, QWebSocket *webSocket, QObject *parent)
    : QObject(parent)
    , mTcp(tcp)
    , mWebSocket(webSocket)
{
    tcp->setParent(this);
    webSocket->setParent(this);
    tcp->setReadBufferSize(TcpReadBufferBytes);

    connect(tcp, &QTcpSocket::readyRead, this, &WebSocketPipe::forwardTcp);
    connect(webSocket, &QWebSocket::connected, this, &WebSocketPipe::forwardTcp);
    connect(webSocket, &QWebSocket::bytesWritten, this, &WebSocketPipe::forwardTcp);
    // Qt 5 cannot hold a WebSocket's reading back, so what arrives is
    // written on at once; the bench's TCP ends read as fast as they can.
    connect(webSocket, &QWebSocket::binaryMessageReceived, tcp,
            [tcp](const QByteArray &message) { tcp->write(message); });

    connect(tcp, &QTcpSocket::disconnected, this, &WebSocketPipe::closeEnded);
    // A connection that is refused ends without a disconnected signal.
    connect(tcp, &QTcpSocket::errorOccurred, this, &WebSocketPipe::closeEnded);
    connect(webSocket, &QWebSocket::disconnected, this, &WebSocketPipe::closeEnded);
}

void WebSocketPipe::forwardTcp()
{
    if (mWebSocket->state() == QAbstractSocket::ConnectedState && mTcp->bytesAvailable() > 0
        && mWebSocket->bytesToWrite() < MaxQueuedBytes)
        mWebSocket->sendBinaryMessage(mTcp->readAll());
}

void WebSocketPipe::closeEnded()
{
    if (mTcp->state() == QAbstractSocket::UnconnectedState
        && mWebSocket->state() != QAbstractSocket::UnconnectedState) {
        // The last bytes may have been held back by a full queue; the close
        // frame goes after them.
        if (mWebSocket->state() == QAbstractSocket::ConnectedState) {
            if (mTcp->bytesAvailable() > 0)
                mWebSocket->sendBinaryMessage(mTcp->readAll());
            mWebSocket->close();
        } else {
            mWebSocket->abort();
        }
    }
    if (mWebSocket->state() == QAbstractSocket::UnconnectedState
        && mTcp->state() != QAbstractSocket::UnconnectedState
        && mTcp->state() != QAbstractSocket::ClosingState) {
        // Written bytes still go out before the connection closes.
        mTcp->disconnectFromHost();
    }
    if (!mFinished && mTcp->state() == QAbstractSocket::UnconnectedState
        && mWebSocket->state() == QAbstractSocket::UnconnectedState) {
        mFinished = true;
        emit finished();
    }
}
