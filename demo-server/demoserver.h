#ifndef DEMOSERVER_H
#define DEMOSERVER_H

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>
#include <QWebSocketServer>

#include <memory>
#include <vector>

#include "scenario.h"

class ModbusDevice;
class ServerSession;

// The demo server: accepts WebSocket clients and gives each a session, and
// keeps what outlives a session: the simulated devices with their registers
// and which session holds which object.
class DemoServer : public QObject
{
    Q_OBJECT

public:
    explicit DemoServer(const Scenario &scenario, QObject *parent = nullptr);
    ~DemoServer() override;

    // Starts listening; on failure returns false with the reason in error.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return mServer.serverPort(); }

    const Scenario &scenario() const { return mScenario; }
    const Scenario::Object *findObject(const QString &name) const;
    QVector<ModbusDevice *> builtInDevices(const QString &objectName) const;

    // The session connected to an object, or null when it is free.
    ServerSession *holder(const QString &objectName) const { return mHolders.value(objectName); }
    void setHolder(const QString &objectName, ServerSession *session);

signals:
    // One line per client connection, login, object connection or
    // disconnection, and client departure.
    void logLine(const QString &line);

private:
    void acceptClients();

    Scenario mScenario;
    QWebSocketServer mServer;
    std::vector<std::unique_ptr<ModbusDevice>> mDevices;
    QHash<QString, QVector<ModbusDevice *>> mDevicesByObject;
    QHash<QString, ServerSession *> mHolders;
    int mNextClientId = 1;
};

#endif // DEMOSERVER_H
