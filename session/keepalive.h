#ifndef KEEPALIVE_H
#define KEEPALIVE_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWebSocket;

// Notices a server that is gone without a word (a modem that dropped, a NAT
// that forgot the connection, a server that hangs): while connected it sends
// a WebSocket ping every interval, and when nothing at all has come from the
// server for the limit, it reports the session lost. Pings are control
// frames every WebSocket server answers by itself; the application protocol
// does not change.
class KeepAlive : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultPingIntervalMs = 10000;
    static constexpr int DefaultSilenceLimitMs = 30000;

    explicit KeepAlive(QWebSocket *webSocket, QObject *parent = nullptr);

    void setIntervals(int pingIntervalMs, int silenceLimitMs);
    int pingInterval() const { return mPing.interval(); }
    int silenceLimit() const { return mSilenceLimit; }

    void start();
    void stop();
    // Anything from the server: a message, a pong, part of a frame.
    void signOfLife();
    // While the client itself holds reading back, the server's answers wait
    // unread, so its silence proves nothing; the limit counts again from
    // the release.
    void setHeld(bool held);

signals:
    void lost();

private:
    void countSilenceAfresh();
    void silenceElapsed();

    QWebSocket *mWebSocket;
    QTimer mPing;
    QTimer mSilence;
    int mSilenceLimit = DefaultSilenceLimitMs;
    QElapsedTimer mLastLife;
    bool mHeld = false;
};

#endif // KEEPALIVE_H
