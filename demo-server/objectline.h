#ifndef OBJECTLINE_H
#define OBJECTLINE_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include "modbusframer.h"
#include "scenario.h"

class ModbusDevice;
class QTcpSocket;

// The line to the devices of one object for the life of one object
// connection, as a modem would give it: every byte the client sends reaches
// every device of the object. Built-in devices answer the Modbus requests
// addressed to them; each external device gets its own TCP connection,
// opened with the line, and whatever it sends comes back as it is.
class ObjectLine : public QObject
{
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr qint64 MaxMessageBytes = 64 * 1024;

    // builtIn are the object's built-in devices; they outlive the line.
    ObjectLine(const Scenario::Object &object, const QVector<ModbusDevice *> &builtIn,
               QObject *parent = nullptr);

    // Connects the external devices. Ends with opened(), or with failed()
    // when one of them cannot be reached; without external devices opened()
    // is emitted before open() returns.
    void open();
    void send(const QByteArray &bytes);

signals:
    void opened();
    void failed(const QString &reason);
    void received(const QByteArray &bytes);
    // An external device closed its connection after the line was open.
    void lost(const QString &reason);

private:
    struct External
    {
        Scenario::Device device;
        QTcpSocket *socket = nullptr;
    };

    void externalConnected();
    void externalError(const External &external);
    void finish(const QString &reason);
    static QString describe(const External &external);

    QVector<ModbusDevice *> mBuiltIn;
    QVector<External> mExternal;
    ModbusFramer mFramer;
    int mPending = 0;
    bool mOpen = false;
    bool mFinished = false;
    QTimer mConnectTimer;
};

#endif // OBJECTLINE_H
