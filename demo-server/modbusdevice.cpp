/*
 * Answers Modbus requests for one simulated device from its register bank. answer() filters by
 * unit address, handlePdu() picks a handler by function code, and each handler checks the PDU's
 * length and fields before touching registers. Each handler returns either the normal response PDU
 * or a two-byte exception PDU, which is then framed like the request.
 */
#include "modbusdevice.h"

namespace {

// Big-endian 16-bit value from bytes i and i+1, the byte order of Modbus register numbers, counts
// and values.
quint16 wordAt(const QByteArray &bytes, int i)
{
    return static_cast<quint16>(static_cast<quint8>(bytes.at(i)) << 8 | static_cast<quint8>(bytes.at(i + 1)));
}

void appendWord(QByteArray *bytes, quint16 value)
{
    bytes->append(static_cast<char>(value >> 8));
    bytes->append(static_cast<char>(value & 0xFF));
}

} // namespace

// mid() caps the initial values at registerCount and resize() pads with zeros: count 4 with
// initial {7, 8} gives {7, 8, 0, 0}, and count 2 with {1, 2, 3} gives {1, 2}.
ModbusDevice::ModbusDevice(quint8 address, int registerCount, const QVector<quint16> &initial)
    : mAddress(address)
    , mRegisters(initial.mid(0, registerCount))
{
    mRegisters.resize(registerCount);
}

QByteArray ModbusDevice::answer(const ModbusFramer::Frame &request)
{
    // An empty PDU has no function code; handlePdu() relies on this check to read byte 0.
    if (request.pdu.isEmpty() || (request.unit != 0 && request.unit != mAddress))
        return QByteArray();
    // Copying the request keeps its framing, transaction id and unit for the reply.
    ModbusFramer::Frame response = request;
    response.pdu = handlePdu(request.pdu);
    // A broadcast is still handled, so its writes take effect, but nothing is sent back.
    if (request.unit == 0)
        return QByteArray();
    return ModbusFramer::encode(response);
}

QByteArray ModbusDevice::handlePdu(const QByteArray &pdu)
{
    const quint8 function = static_cast<quint8>(pdu.at(0));
    switch (function) {
    case 3:
        return readHolding(pdu);
    case 6:
        return writeSingle(pdu);
    case 16:
        return writeMultiple(pdu);
    default:
        return exception(function, IllegalFunction);
    }
}

QByteArray ModbusDevice::readHolding(const QByteArray &pdu) const
{
    if (pdu.size() != 5)
        return exception(3, IllegalDataValue);
    const int start = wordAt(pdu, 1);
    const int count = wordAt(pdu, 3);
    // 125 registers make 250 data bytes, the most the one-byte count below can state.
    if (count < 1 || count > 125)
        return exception(3, IllegalDataValue);
    // With start 10, count 5 and 12 registers, 15 > 12 gives an illegal data address. Both words
    // are at most 65535, so the int sum cannot overflow.
    if (start + count > mRegisters.size())
        return exception(3, IllegalDataAddress);
    QByteArray response;
    response.append(char(3));
    response.append(static_cast<char>(count * 2));
    for (int i = 0; i < count; ++i)
        appendWord(&response, mRegisters.at(start + i));
    return response;
}

QByteArray ModbusDevice::writeSingle(const QByteArray &pdu)
{
    if (pdu.size() != 5)
        return exception(6, IllegalDataValue);
    const int address = wordAt(pdu, 1);
    if (address >= mRegisters.size())
        return exception(6, IllegalDataAddress);
    mRegisters[address] = wordAt(pdu, 3);
    // The normal response to a single write repeats the request PDU unchanged.
    return pdu;
}

QByteArray ModbusDevice::writeMultiple(const QByteArray &pdu)
{
    if (pdu.size() < 6)
        return exception(16, IllegalDataValue);
    const int start = wordAt(pdu, 1);
    const int count = wordAt(pdu, 3);
    const int byteCount = static_cast<quint8>(pdu.at(5));
    // The byte count must be twice count and must match the data present: count 2 needs byte count
    // 4 and a 10-byte PDU.
    if (count < 1 || count > 123 || byteCount != count * 2 || pdu.size() != 6 + byteCount)
        return exception(16, IllegalDataValue);
    if (start + count > mRegisters.size())
        return exception(16, IllegalDataAddress);
    for (int i = 0; i < count; ++i)
        mRegisters[start + i] = wordAt(pdu, 6 + 2 * i);
    return pdu.left(5);
}

QByteArray ModbusDevice::exception(quint8 function, Exception code)
{
    QByteArray response;
    // Function 3 fails as 0x83 followed by the exception code.
    response.append(static_cast<char>(function | 0x80));
    response.append(static_cast<char>(code));
    return response;
}
