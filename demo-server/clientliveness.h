#ifndef CLIENTLIVENESS_H
#define CLIENTLIVENESS_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWebSocket;

// Pings a client's WebSocket at an interval and reports silent() once the
// client has shown no sign of life (no message, no pong, nothing at all
// received, no progress in taking what waits for it) for the limit: a client whose network has gone
// away would otherwise hold its session and its object forever.
class ClientLiveness : public QObject
{
    Q_OBJECT

public:
    ClientLiveness(QWebSocket *socket, int pingIntervalMs, int silenceLimitMs, QObject *parent = nullptr);

    void start();
    // While the server does not read from the client it cannot hear it
    // either; silence counts again from when reading resumes.
    void setSuspended(bool suspended);
    // Anything from the client, besides the messages and pongs watched here.
    void signOfLife();

signals:
    void silent();

private:
    void checkSilence();

    QWebSocket *mSocket;
    int mSilenceLimitMs;
    bool mSuspended = false;
    QElapsedTimer mSinceSign;
    QTimer mPingTimer;
    QTimer mSilenceTimer;
};

#endif // CLIENTLIVENESS_H
