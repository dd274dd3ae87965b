#include "objectline.h"

#include <QTcpSocket>

#include "modbusdevice.h"

ObjectLine::ObjectLine(const Scenario::Object &object, const QVector<ModbusDevice *> &builtIn, QObject *parent)
    : QObject(parent)
    , mBuiltIn(builtIn)
{
    for (const Scenario::Device &device : object.devices) {
        if (device.kind == Scenario::Device::Kind::External)
            mExternal.append(External{device, new QTcpSocket(this)});
    }
    mConnectTimer.setSingleShot(true);
    mConnectTimer.setInterval(ConnectTimeoutMs);
    connect(&mConnectTimer, &QTimer::timeout, this, [this]() {
        for (const External &external : qAsConst(mExternal)) {
            if (external.socket->state() != QAbstractSocket::ConnectedState) {
                finish(QStringLiteral("%1: нет ответа за %2 с").arg(describe(external)).arg(ConnectTimeoutMs / 1000));
                return;
            }
        }
    });
}

void ObjectLine::open()
{
    mPending = mExternal.size();
    if (mPending == 0) {
        mOpen = true;
        emit opened();
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    const auto errorSignal = &QTcpSocket::errorOccurred;
#else
    const auto errorSignal = QOverload<QAbstractSocket::SocketError>::of(&QTcpSocket::error);
#endif
    for (const External &external : qAsConst(mExternal)) {
        QTcpSocket *socket = external.socket;
        connect(socket, &QTcpSocket::connected, this, &ObjectLine::externalConnected);
        connect(socket, errorSignal, this, [this, external]() { externalError(external); });
        // A flooding device's bytes go out as messages of at most 64 KiB, as
        // a modem line would deliver them, not as one message of everything
        // the network held.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
            while (socket->bytesAvailable() > 0)
                emit received(socket->read(MaxMessageBytes));
        });
        socket->connectToHost(external.device.host, external.device.port);
    }
    mConnectTimer.start();
}

void ObjectLine::send(const QByteArray &bytes)
{
    for (const External &external : qAsConst(mExternal))
        external.socket->write(bytes);
    if (mBuiltIn.isEmpty())
        return;
    mFramer.append(bytes);
    ModbusFramer::Frame request;
    while (mFramer.takeFrame(&request)) {
        for (ModbusDevice *device : qAsConst(mBuiltIn)) {
            const QByteArray response = device->answer(request);
            if (!response.isEmpty())
                emit received(response);
        }
    }
}

void ObjectLine::externalConnected()
{
    if (--mPending > 0)
        return;
    mConnectTimer.stop();
    mOpen = true;
    emit opened();
}

void ObjectLine::externalError(const External &external)
{
    finish(describe(external) + QStringLiteral(": ") + external.socket->errorString());
}

void ObjectLine::finish(const QString &reason)
{
    // Only the first failure counts: a closing device often reports an
    // error and then its disconnection, and the line is done after either.
    if (mFinished)
        return;
    mFinished = true;
    mConnectTimer.stop();
    if (mOpen)
        emit lost(reason);
    else
        emit failed(reason);
}

QString ObjectLine::describe(const External &external)
{
    return QStringLiteral("устройство «%1» (%2:%3)")
        .arg(external.device.name, external.device.host)
        .arg(external.device.port);
}
