/*
 * Runs the demo server: it builds each scenario object's built-in Modbus devices and accepts TCP
 * connections through ClientListener. Each connection goes to QWebSocketServer for the WebSocket
 * handshake under a login deadline. Connections between accept and the end of their handshake wait
 * in mHandshakes. When a WebSocket comes out, its transport is found there by peer address and
 * port and handed, with its remaining deadline, to a new ServerSession. Sessions plus pending
 * handshakes are checked against mMaxSessions on each accept.
 */
#include "demoserver.h"

#include <QTimer>
#include <QWebSocket>

#include "clientsocket.h"
#include "modbusdevice.h"
#include "serversession.h"

DemoServer::DemoServer(const Scenario &scenario, QObject *parent)
    : QObject(parent)
    , mScenario(scenario)
    , mServer(QStringLiteral("rurozi-demo-server"), QWebSocketServer::NonSecureMode)
{
    // Only BuiltIn devices are made here, owned by mDevices; the map gets an entry for every
    // object, even one with none.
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
    // The login deadline covers the handshake.
    mServer.setHandshakeTimeout(-1);
    connect(&mListener, &QTcpServer::newConnection, this, &DemoServer::acceptConnections);
    connect(&mListener, &ClientListener::tlsHandshakeFailed, this,
            [this](const QHostAddress &address, quint16 port, const QString &reason) {
                emit logLine(QStringLiteral("connection from %1:%2 dropped: TLS handshake failed: %3")
                                 .arg(address.toString())
                                 .arg(port)
                                 .arg(reason.simplified()));
            });
    connect(&mServer, &QWebSocketServer::newConnection, this, &DemoServer::acceptClients);
}

DemoServer::~DemoServer()
{
    // A connection still in its handshake is a child of the listener, which
    // goes after the list of handshakes; the end it reports as it closes
    // must not reach that list.
    for (const Handshake &handshake : qAsConst(mHandshakes)) {
        if (handshake.socket)
            handshake.socket->disconnect(this);
    }
    // Sessions are children of this object and go before the devices they
    // point at; they must not call back into a half-destroyed server.
    const QList<ServerSession *> sessions = findChildren<ServerSession *>(QString(), Qt::FindDirectChildrenOnly);
    for (ServerSession *session : sessions)
        delete session;
}

bool DemoServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // On failure error gets the listener's message; error must not be null.
    if (mListener.listen(address, port))
        return true;
    *error = mListener.errorString();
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
    // A null session releases the object; a second session for the same name replaces the first in
    // the map.
    if (session)
        mHolders.insert(objectName, session);
    else
        mHolders.remove(objectName);
}

void DemoServer::acceptConnections()
{
    while (QTcpSocket *socket = mListener.nextPendingConnection()) {
        // Handshakes still under way count too, so connections that never finish a handshake also
        // fill the limit.
        if (openConnections() >= mMaxSessions) {
            emit logLine(QStringLiteral("connection from %1 refused: %2 connections open (limit %2)")
                             .arg(peer(socket))
                             .arg(mMaxSessions));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The deadline starts here and is later handed to the session, so the time allowed to log
        // in includes the WebSocket handshake.
        mHandshakes.append(Handshake{socket, QDeadlineTimer(mLoginTimeoutMs)});
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() { dropHandshake(socket); });
        // The socket is the timer's context, so the timer never fires for a socket already
        // deleted; it acts only if the socket is still in mHandshakes, since one whose handshake
        // finished has been taken off.
        QTimer::singleShot(mLoginTimeoutMs, socket, [this, socket]() {
            for (const Handshake &handshake : qAsConst(mHandshakes)) {
                if (handshake.socket == socket) {
                    emit logLine(QStringLiteral("connection from %1 dropped: no WebSocket handshake within %2 s")
                                     .arg(peer(socket))
                                     .arg(mLoginTimeoutMs / 1000.0));
                    dropHandshake(socket);
                    return;
                }
            }
        });
        mServer.handleConnection(socket);
    }
}

void DemoServer::acceptClients()
{
    while (QWebSocket *socket = mServer.nextPendingConnection()) {
        QTcpSocket *transport = nullptr;
        QDeadlineTimer loginDeadline(mLoginTimeoutMs);
        // The WebSocket does not give its TCP socket, so the entry is matched by peer address and
        // port; with no match the session gets no ClientSocket and a full fresh login deadline.
        for (int i = 0; i < mHandshakes.size(); ++i) {
            const QTcpSocket *candidate = mHandshakes.at(i).socket;
            if (candidate && candidate->peerPort() == socket->peerPort()
                && candidate->peerAddress() == socket->peerAddress()) {
                transport = mHandshakes.at(i).socket;
                loginDeadline = mHandshakes.at(i).loginDeadline;
                mHandshakes.remove(i);
                break;
            }
        }
        // Cuts the disconnected handler set up in acceptConnections, so the session's own end of
        // the connection does not go through dropHandshake.
        if (transport)
            transport->disconnect(this);
        auto *session = new ServerSession(socket, ClientSocket::of(transport), this, mNextClientId++, loginDeadline);
        ++mSessions;
        // The count drops when a session is destroyed, however that happens, so its place in the
        // limit is freed.
        connect(session, &QObject::destroyed, this, [this]() { --mSessions; });
        connect(session, &ServerSession::logLine, this, &DemoServer::logLine);
        session->start();
    }
}

// A connection that leaves or is dropped before its handshake is done.
void DemoServer::dropHandshake(QTcpSocket *socket)
{
    // Only a socket still in the list is aborted and deleted; a second call for the same socket,
    // from the timer after disconnected or the reverse, finds nothing.
    for (int i = 0; i < mHandshakes.size(); ++i) {
        if (mHandshakes.at(i).socket == socket) {
            mHandshakes.remove(i);
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
}

int DemoServer::openConnections()
{
    // Walking from the end keeps the indices still to visit unchanged by each removal.
    for (int i = mHandshakes.size() - 1; i >= 0; --i) {
        if (!mHandshakes.at(i).socket)
            mHandshakes.remove(i);
    }
    return mSessions + mHandshakes.size();
}

QString DemoServer::peer(const QAbstractSocket *socket)
{
    return socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
}
