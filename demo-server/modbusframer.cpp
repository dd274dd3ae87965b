#include "modbusframer.h"

namespace {

quint8 byteAt(const QByteArray &bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}

quint16 wordAt(const QByteArray &bytes, int i)
{
    return static_cast<quint16>(byteAt(bytes, i) << 8 | byteAt(bytes, i + 1));
}

void appendWord(QByteArray *bytes, quint16 value)
{
    bytes->append(static_cast<char>(value >> 8));
    bytes->append(static_cast<char>(value & 0xFF));
}

} // namespace

void ModbusFramer::append(const QByteArray &bytes)
{
    mBuffer.append(bytes);
}

bool ModbusFramer::takeFrame(Frame *frame)
{
    while (!mBuffer.isEmpty()) {
        int rtuLength = 0;
        int tcpLength = 0;
        const Match rtu = matchRtu(mBuffer, &rtuLength);
        const Match tcp = matchTcp(mBuffer, &tcpLength);
        // A matching CRC is strong evidence of RTU framing. A complete MBAP
        // header is weaker: the start of a split RTU write to register 0 can
        // look like one, so while RTU is what this line speaks, an RTU
        // request that may still be arriving wins.
        if (rtu == Match::Complete) {
            mLastFraming = Framing::Rtu;
            frame->framing = Framing::Rtu;
            frame->transactionId = 0;
            frame->unit = byteAt(mBuffer, 0);
            frame->pdu = mBuffer.mid(1, rtuLength - 3);
            mBuffer.remove(0, rtuLength);
            return true;
        }
        if (tcp == Match::Complete && (rtu == Match::Impossible || mLastFraming == Framing::Tcp)) {
            mLastFraming = Framing::Tcp;
            frame->framing = Framing::Tcp;
            frame->transactionId = wordAt(mBuffer, 0);
            frame->unit = byteAt(mBuffer, 6);
            frame->pdu = mBuffer.mid(7, tcpLength - 7);
            mBuffer.remove(0, tcpLength);
            return true;
        }
        const bool mayGrow = rtu != Match::Impossible || tcp != Match::Impossible;
        if (mayGrow && mBuffer.size() < MaxFrameSize && !skipToCompleteFrame())
            return false;
        if (!mayGrow || mBuffer.size() >= MaxFrameSize) {
            // Neither framing can make a request of these bytes. A serial
            // device drops a corrupt frame and waits for the next one; the
            // next chunk is where the next request starts.
            mBuffer.clear();
        }
    }
    return false;
}

bool ModbusFramer::skipToCompleteFrame()
{
    // Bytes that do not start a request (a corrupt or foreign frame) would
    // otherwise hold up the requests behind them. A whole request that ends
    // exactly where the buffer ends is where the stream picks up again.
    for (int start = 1; start + 4 <= mBuffer.size(); ++start) {
        if (isWholeFrame(mBuffer.mid(start))) {
            mBuffer.remove(0, start);
            return true;
        }
    }
    return false;
}

bool ModbusFramer::isWholeFrame(const QByteArray &bytes)
{
    int length = 0;
    if (matchTcp(bytes, &length) == Match::Complete && length == bytes.size())
        return true;
    // The CRC over all the bytes comes first: it is one pass, and this runs
    // for every start position while bytes trickle in.
    const int n = bytes.size();
    const quint16 crc = static_cast<quint16>(byteAt(bytes, n - 2) | byteAt(bytes, n - 1) << 8);
    return crc16(bytes.left(n - 2)) == crc && matchRtu(bytes, &length) == Match::Complete && length == n;
}

ModbusFramer::Match ModbusFramer::matchRtu(const QByteArray &bytes, int *length)
{
    if (bytes.size() < 2)
        return Match::NeedMore;
    const auto crcMatches = [&bytes](int n) {
        const quint16 crc = static_cast<quint16>(byteAt(bytes, n - 2) | byteAt(bytes, n - 1) << 8);
        return crc16(bytes.left(n - 2)) == crc;
    };
    int expected = 0;
    switch (byteAt(bytes, 1)) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        expected = 8;
        break;
    case 7: case 11: case 12: case 17:
        expected = 4;
        break;
    case 15: case 16:
        if (bytes.size() < 7)
            return Match::NeedMore;
        expected = 9 + byteAt(bytes, 6);
        break;
    default:
        // Unknown request layout: the shortest prefix whose CRC checks is
        // the request (it is answered with an exception).
        for (int n = 4; n <= bytes.size() && n <= MaxFrameSize; ++n) {
            if (crcMatches(n)) {
                *length = n;
                return Match::Complete;
            }
        }
        return Match::NeedMore;
    }
    if (bytes.size() < expected)
        return Match::NeedMore;
    if (!crcMatches(expected))
        return Match::Impossible;
    *length = expected;
    return Match::Complete;
}

ModbusFramer::Match ModbusFramer::matchTcp(const QByteArray &bytes, int *length)
{
    if (bytes.size() < 6)
        return Match::NeedMore;
    const quint16 protocol = wordAt(bytes, 2);
    const quint16 following = wordAt(bytes, 4);
    // The length field counts the unit byte and the PDU (at least the
    // function code, at most 253 bytes).
    if (protocol != 0 || following < 2 || following > 254)
        return Match::Impossible;
    if (bytes.size() < 6 + following)
        return Match::NeedMore;
    // The function code of a request is 1..127, and the standard requests
    // have a known PDU length; anything else is not an MBAP request.
    const quint8 function = byteAt(bytes, 7);
    if (function == 0 || function >= 0x80)
        return Match::Impossible;
    if (function <= 6 && following != 6)
        return Match::Impossible;
    if ((function == 15 || function == 16) && (following < 7 || following != 7 + byteAt(bytes, 12)))
        return Match::Impossible;
    *length = 6 + following;
    return Match::Complete;
}

QByteArray ModbusFramer::encode(const Frame &frame)
{
    QByteArray bytes;
    if (frame.framing == Framing::Tcp) {
        appendWord(&bytes, frame.transactionId);
        appendWord(&bytes, 0);
        appendWord(&bytes, static_cast<quint16>(frame.pdu.size() + 1));
        bytes.append(static_cast<char>(frame.unit));
        bytes.append(frame.pdu);
        return bytes;
    }
    bytes.append(static_cast<char>(frame.unit));
    bytes.append(frame.pdu);
    const quint16 crc = crc16(bytes);
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

quint16 ModbusFramer::crc16(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return crc;
}
