#ifndef OBJECTLINE_H
#define OBJECTLINE_H

#include <QByteArray>
#include <QObject>
#include <QQueue>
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
//
// Nothing here grows without bound: what the client sends waits in the
// line until the devices take it (pendingBytes(), with busy() and drained()
// so the client can be held back), and while delivery is held the line
// produces nothing more, its external devices meeting TCP's flow control.
class ObjectLine : public QObject
{
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 5000;
    // The most the line hands on at once: a device's bytes as a modem line
    // would deliver them, and the built-in devices' answers of one turn.
    static constexpr qint64 MaxMessageBytes = 64 * 1024;
    // Bytes from the client the devices have not taken yet above which the
    // line is busy.
    static constexpr qint64 BusyBytes = 1024 * 1024;
    // What an external device may have sent and the line not yet read.
    static constexpr qint64 DeviceReadBufferBytes = 256 * 1024;
    // Requests the built-in devices answer per turn of the event loop, so
    // a large transfer does not keep the other clients waiting.
    static constexpr int RequestsPerTurn = 4096;

    // builtIn are the object's built-in devices; they outlive the line.
    ObjectLine(const Scenario::Object &object, const QVector<ModbusDevice *> &builtIn,
               QObject *parent = nullptr);

    // Connects the external devices. Ends with opened(), or with failed()
    // when one of them cannot be reached; without external devices opened()
    // is emitted before open() returns.
    void open();
    // Queues the client's bytes for every device. Built-in devices answer
    // at once as far as the per-turn limit and a hold allow, the rest in
    // later turns.
    void send(const QByteArray &bytes);

    // Bytes from the client not yet taken: not yet answered by the built-in
    // devices or not yet written to an external device's connection,
    // whichever is more.
    qint64 pendingBytes() const;
    // True from a send() that left more than BusyBytes pending until
    // drained().
    bool isBusy() const { return mBusy; }
    // While held the line emits nothing: built-in devices answer no more
    // requests and external devices' bytes stay unread.
    void setDeliveryHeld(bool held);
    bool isDeliveryHeld() const { return mHeld; }

signals:
    void opened();
    void failed(const QString &reason);
    void received(const QByteArray &bytes);
    // An external device closed its connection after the line was open;
    // what it had sent before has been received() by then.
    void lost(const QString &reason);
    // pendingBytes() is back at BusyBytes or below after the line was busy.
    void drained();

private:
    struct External
    {
        Scenario::Device device;
        QTcpSocket *socket = nullptr;
    };

    void externalConnected();
    void externalError(const External &external);
    void finish(const QString &reason);
    void readDevice(QTcpSocket *socket);
    void answerRequests();
    void scheduleAnswers();
    void resume();
    void updateBusy();
    bool devicesUnread() const;
    static QString describe(const External &external);

    QVector<ModbusDevice *> mBuiltIn;
    QVector<External> mExternal;
    ModbusFramer mFramer;
    // The client's chunks the framer has not been given yet; the framer
    // takes the next one when it has no whole request left, so a corrupt
    // frame costs the rest of its own chunk only.
    QQueue<QByteArray> mRequests;
    qint64 mQueuedBytes = 0;
    bool mAnswersScheduled = false;
    bool mHeld = false;
    bool mBusy = false;
    int mPending = 0;
    bool mOpen = false;
    bool mFinished = false;
    QString mLostReason;
    QTimer mConnectTimer;
};

#endif // OBJECTLINE_H
