#ifndef DEMOSERVER_H
#define DEMOSERVER_H

#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QVector>
#include <QWebSocketServer>

#include <memory>
#include <vector>

#include "clientlistener.h"
#include "scenario.h"

class ModbusDevice;
class ServerSession;

// The demo server: accepts WebSocket clients and gives each a session, and
// keeps what outlives a session: the simulated devices with their registers
// and which session holds which object.
//
// It accepts the TCP connections itself and has the WebSocket handshake
// done on them, so each session knows the socket it reads from (which
// QWebSocket does not tell) and every connection counts against the limit
// from its first byte.
class DemoServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultMaxSessions = 64;
    static constexpr int DefaultLoginTimeoutMs = 30000;
    static constexpr int DefaultPingIntervalMs = 10000;
    static constexpr int DefaultSilenceLimitMs = 30000;

    explicit DemoServer(const Scenario &scenario, QObject *parent = nullptr);
    ~DemoServer() override;

    // Starts listening; on failure returns false with the reason in error.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return mListener.serverPort(); }
    // A configuration with a certificate and its key makes the server speak
    // wss:// to connections accepted from here on.
    void setTlsConfiguration(const QSslConfiguration &configuration) { mListener.setTlsConfiguration(configuration); }
    bool isTls() const { return mListener.isTls(); }

    // Client connections open at once, from the TCP connection on; one more
    // is closed at once.
    void setMaxSessions(int count) { mMaxSessions = count; }
    int maxSessions() const { return mMaxSessions; }
    // Time from the TCP connection to an accepted login.
    void setLoginTimeout(int ms) { mLoginTimeoutMs = ms; }
    int loginTimeout() const { return mLoginTimeoutMs; }
    // How often each client is pinged, and how long it may show no sign of
    // life (no message, no pong) before it is dropped. Sessions started
    // afterwards use the new values.
    void setPingInterval(int ms) { mPingIntervalMs = ms; }
    int pingInterval() const { return mPingIntervalMs; }
    void setSilenceLimit(int ms) { mSilenceLimitMs = ms; }
    int silenceLimit() const { return mSilenceLimitMs; }

    const Scenario &scenario() const { return mScenario; }
    const Scenario::Object *findObject(const QString &name) const;
    QVector<ModbusDevice *> builtInDevices(const QString &objectName) const;

    // The session connected to an object, or null when it is free.
    ServerSession *holder(const QString &objectName) const { return mHolders.value(objectName); }
    void setHolder(const QString &objectName, ServerSession *session);

signals:
    // One line per client connection, login, object connection or
    // disconnection, client departure, refused or dropped connection.
    void logLine(const QString &line);

private:
    struct Handshake
    {
        QPointer<QTcpSocket> socket;
        QDeadlineTimer loginDeadline;
    };

    void acceptConnections();
    void acceptClients();
    void dropHandshake(QTcpSocket *socket);
    int openConnections();
    static QString peer(const QAbstractSocket *socket);

    Scenario mScenario;
    ClientListener mListener;
    QWebSocketServer mServer;
    std::vector<std::unique_ptr<ModbusDevice>> mDevices;
    QHash<QString, QVector<ModbusDevice *>> mDevicesByObject;
    QHash<QString, ServerSession *> mHolders;
    QVector<Handshake> mHandshakes;
    int mSessions = 0;
    int mNextClientId = 1;
    int mMaxSessions = DefaultMaxSessions;
    int mLoginTimeoutMs = DefaultLoginTimeoutMs;
    int mPingIntervalMs = DefaultPingIntervalMs;
    int mSilenceLimitMs = DefaultSilenceLimitMs;
};

#endif // DEMOSERVER_H
