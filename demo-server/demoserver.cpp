#include "demoserver.h"

#include <QWebSocket>

#include "modbusdevice.h"
#include "serversession.h"

DemoServer::DemoServer(const Scenario &scenario, QObject *parent)
    : QObject(parent)
    , mScenario(scenario)
    , mServer(QStringLiteral("rurozi-demo-server"), QWebSocketServer::NonSecureMode)
{
    for (const Scenario::Object &object : mScenario.objects()) {
        QVector<ModbusDevice *> &devices = mDevicesByObject[object.name];
        for (const Scenario::Device &device : object.devices) {
            if (device.kind != Scenario::Device::Kind::BuiltIn)
                continue;
            mDevices.push_back(std::make_unique<ModbusDevice>(static_cast<quint8>(device.modbusRTUAddr),
                                                              device.registerCount, device.registers));
            devices.append(mDevices.back().get());
        }
    }
    connect(&mServer, &QWebSocketServer::newConnection, this, &DemoServer::acceptClients);
}

DemoServer::~DemoServer()
{
    // Sessions are children of this object and go before the devices they
    // point at; they must not call back into a half-destroyed server.
    const QList<ServerSession *> sessions = findChildren<ServerSession *>(QString(), Qt::FindDirectChildrenOnly);
    for (ServerSession *session : sessions)
        delete session;
}

bool DemoServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (mServer.listen(address, port))
        return true;
    *error = mServer.errorString();
    return false;
}

const Scenario::Object *DemoServer::findObject(const QString &name) const
{
    for (const Scenario::Object &object : mScenario.objects()) {
        if (object.name == name)
            return &object;
    }
    return nullptr;
}

QVector<ModbusDevice *> DemoServer::builtInDevices(const QString &objectName) const
{
    return mDevicesByObject.value(objectName);
}

void DemoServer::setHolder(const QString &objectName, ServerSession *session)
{
    if (session)
        mHolders.insert(objectName, session);
    else
        mHolders.remove(objectName);
}

void DemoServer::acceptClients()
{
    while (QWebSocket *socket = mServer.nextPendingConnection()) {
        auto *session = new ServerSession(socket, this, mNextClientId++);
        connect(session, &ServerSession::logLine, this, &DemoServer::logLine);
        session->start();
    }
}
