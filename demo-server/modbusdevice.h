#ifndef MODBUSDEVICE_H
#define MODBUSDEVICE_H

#include <QByteArray>
#include <QVector>

#include "modbusframer.h"

// A simulated protection device on an object's line: a bank of holding
// registers served with Modbus functions 3 (read holding registers),
// 6 (write single register) and 16 (write multiple registers). Any other
// function gets an "illegal function" exception. Written values stay for the
// life of the device, across object connections.
class ModbusDevice
{
public:
    enum Exception : quint8 {
        IllegalFunction = 0x01,
        IllegalDataAddress = 0x02,
        IllegalDataValue = 0x03,
    };

    // registerCount registers, the first ones set from initial, the rest 0.
    ModbusDevice(quint8 address, int registerCount, const QVector<quint16> &initial);

    quint8 address() const { return mAddress; }
    const QVector<quint16> &registers() const { return mRegisters; }

    // The response to a request seen on the line, in the request's framing;
    // empty when the request is addressed to another device or broadcast
    // (address 0: writes are carried out, nothing is answered).
    QByteArray answer(const ModbusFramer::Frame &request);

private:
    QByteArray handlePdu(const QByteArray &pdu);
    QByteArray readHolding(const QByteArray &pdu) const;
    QByteArray writeSingle(const QByteArray &pdu);
    QByteArray writeMultiple(const QByteArray &pdu);
    static QByteArray exception(quint8 function, Exception code);

    quint8 mAddress;
    QVector<quint16> mRegisters;
};

#endif // MODBUSDEVICE_H
