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
        // Unread bytes stop at this size: the socket then stops reading and
        // a device that keeps sending meets TCP's flow control.
        socket->setReadBufferSize(DeviceReadBufferBytes);
        connect(socket, &QTcpSocket::connected, this, &ObjectLine::externalConnected);
        connect(socket, errorSignal, this, [this, external]() { externalError(external); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readDevice(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, &ObjectLine::updateBusy);
        socket->connectToHost(external.device.host, external.device.port);
    }
    mConnectTimer.start();
}

void ObjectLine::send(const QByteArray &bytes)
{
    // Written at once rather than on the next turn of the event loop: the
    // device sees the request sooner and the loop turns once less.
    for (const External &external : qAsConst(mExternal)) {
        external.socket->write(bytes);
        external.socket->flush();
    }
    if (!mBuiltIn.isEmpty() && !bytes.isEmpty()) {
        mRequests.enqueue(bytes);
        mQueuedBytes += bytes.size();
        if (!mAnswersScheduled)
            answerRequests();
    }
    mBusy = mBusy || pendingBytes() > BusyBytes;
}

qint64 ObjectLine::pendingBytes() const
{
    qint64 pending = mBuiltIn.isEmpty() ? 0 : mQueuedBytes + mFramer.bufferedSize();
    for (const External &external : mExternal)
        pending = qMax(pending, external.socket->bytesToWrite());
    return pending;
}

void ObjectLine::setDeliveryHeld(bool held)
{
    if (held == mHeld)
        return;
    mHeld = held;
    // Called from the receiver's own notifications; the line picks up again
    // once they have returned.
    if (!held)
        QMetaObject::invokeMethod(this, &ObjectLine::resume, Qt::QueuedConnection);
}

void ObjectLine::resume()
{
    if (mHeld)
        return;
    for (const External &external : qAsConst(mExternal))
        readDevice(external.socket);
    if (!mAnswersScheduled)
        answerRequests();
}

void ObjectLine::answerRequests()
{
    mAnswersScheduled = false;
    QByteArray answers;
    ModbusFramer::Frame request;
    int answered = 0;
    bool more = false;
    while (!mHeld) {
        if (answered == RequestsPerTurn || answers.size() >= MaxMessageBytes) {
            more = true;
            break;
        }
        if (!mFramer.takeFrame(&request)) {
            if (mRequests.isEmpty())
                break;
            mQueuedBytes -= mRequests.head().size();
            mFramer.append(mRequests.dequeue());
            continue;
        }
        ++answered;
        for (ModbusDevice *device : qAsConst(mBuiltIn))
            answers += device->answer(request);
    }
    if (more)
        scheduleAnswers();
    if (!answers.isEmpty())
        emit received(answers);
    updateBusy();
}

void ObjectLine::scheduleAnswers()
{
    mAnswersScheduled = true;
    QMetaObject::invokeMethod(this, &ObjectLine::answerRequests, Qt::QueuedConnection);
}

void ObjectLine::readDevice(QTcpSocket *socket)
{
    // A flooding device's bytes go out as messages of at most 64 KiB, as
    // a modem line would deliver them, not as one message of everything
    // the network held.
    // Asking for exactly what is there lets the socket hand over its
    // buffered block as it is instead of copying it into a 64 KiB array.
    qint64 available;
    while (!mHeld && (available = socket->bytesAvailable()) > 0)
        emit received(socket->read(qMin(available, MaxMessageBytes)));
    if (!mLostReason.isEmpty() && !devicesUnread()) {
        const QString reason = mLostReason;
        mLostReason.clear();
        emit lost(reason);
    }
}

void ObjectLine::updateBusy()
{
    if (mBusy && pendingBytes() <= BusyBytes) {
        mBusy = false;
        emit drained();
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
    if (!mOpen)
        emit failed(reason);
    else if (devicesUnread())
        mLostReason = reason;
    else
        emit lost(reason);
}

bool ObjectLine::devicesUnread() const
{
    for (const External &external : mExternal) {
        if (external.socket->bytesAvailable() > 0)
            return true;
    }
    return false;
}

QString ObjectLine::describe(const External &external)
{
    return QStringLiteral("устройство «%1» (%2:%3)")
        .arg(external.device.name, external.device.host)
        .arg(external.device.port);
}
