#ifndef WEBSOCKETPIPE_H
#define WEBSOCKETPIPE_H

// Joins one TCP connection and one WebSocket: whatever one TCP read brings
// goes out as one binary message, and every binary message that arrives is
// written to the TCP connection. The bridge path's forwarder and hop are
// each a listener in front of this pipe, and nothing else, so they show
// what QtWebSockets itself costs.

#include <QObject>

class QTcpSocket;
class QWebSocket;

class WebSocketPipe : public QObject
{
    Q_OBJECT
public:
    // Takes both sockets, open or still opening. TCP bytes wait in the
    // socket until the WebSocket is open; messages that arrive while the TCP
    // connection is still being made wait in its write buffer.
    WebSocketPipe(QTcpSocket *tcp, QWebSocket *webSocket, QObject *parent = nullptr);

signals:
    // Both connections are closed: one side ended and the other was closed
    // after what was still on its way had been handed on.
    void finished();

private:
    void forwardTcp();
    void closeEnded();

    QTcpSocket *mTcp;
    QWebSocket *mWebSocket;
    bool mFinished = false;
};

#endif // WEBSOCKETPIPE_H
