#include "modbusframer.h"

namespace {

quint8 byteAt(const char *bytes, int i)
{
    return static_cast<quint8>(bytes[i]);
}

quint16 wordAt(const char *bytes, int i)
{
    return static_cast<quint16>(byteAt(bytes, i) << 8 | byteAt(bytes, i + 1));
}

// The CRC a frame of n bytes carries in its last two bytes, low byte first.
quint16 crcAt(const char *bytes, int n)
{
    return static_cast<quint16>(byteAt(bytes, n - 2) | byteAt(bytes, n - 1) << 8);
}

void appendWord(QByteArray *bytes, quint16 value)
{
    bytes->append(static_cast<char>(value >> 8));
    bytes->append(static_cast<char>(value & 0xFF));
}

} // namespace

void ModbusFramer::append(const QByteArray &bytes)
{
    if (mStart > 0) {
        mBuffer.remove(0, mStart);
        mStart = 0;
    }
    mBuffer.append(bytes);
}

bool ModbusFramer::takeFrame(Frame *frame)
{
    while (mStart < mBuffer.size()) {
        const char *bytes = mBuffer.constData() + mStart;
        const int size = mBuffer.size() - mStart;
        int rtuLength = 0;
        int tcpLength = 0;
        const Match rtu = matchRtu(bytes, size, &rtuLength);
        const Match tcp = matchTcp(bytes, size, &tcpLength);
        const bool speaksTcp = mLastFraming == Framing::Tcp;
        // A CRC where the request's layout says it ends is strong evidence
        // of RTU framing. A complete MBAP header is weaker: the start of a
        // split RTU write to register 0 can look like one, so while RTU is
        // what this line speaks, an RTU request that may still be arriving
        // wins. A CRC found only by trying every length is weaker still:
        // then the way the line has been speaking decides, and a line that
        // speaks TCP waits for the rest of an MBAP request.
        if (rtu == Match::Complete) {
            take(Framing::Rtu, rtuLength, frame);
            return true;
        }
        if (tcp == Match::Complete && (rtu == Match::Impossible || speaksTcp)) {
            take(Framing::Tcp, tcpLength, frame);
            return true;
        }
        if (rtu == Match::Guessed && (tcp == Match::Impossible || !speaksTcp)) {
            take(Framing::Rtu, rtuLength, frame);
            return true;
        }
        const bool mayGrow = rtu != Match::Impossible || tcp != Match::Impossible;
        if (mayGrow && size < MaxFrameSize && !skipToCompleteFrame())
            return false;
        if (!mayGrow || size >= MaxFrameSize) {
            // Neither framing can make a request of these bytes. A serial
            // device drops a corrupt frame and waits for the next one; the
            // next chunk is where the next request starts.
            mStart = mBuffer.size();
        }
    }
    return false;
}

void ModbusFramer::take(Framing framing, int length, Frame *frame)
{
    const char *bytes = mBuffer.constData() + mStart;
    mLastFraming = framing;
    frame->framing = framing;
    if (framing == Framing::Rtu) {
        frame->transactionId = 0;
        frame->unit = byteAt(bytes, 0);
        frame->pdu = QByteArray(bytes + 1, length - 3);
    } else {
        frame->transactionId = wordAt(bytes, 0);
        frame->unit = byteAt(bytes, 6);
        frame->pdu = QByteArray(bytes + 7, length - 7);
    }
    mStart += length;
}

bool ModbusFramer::skipToCompleteFrame()
{
    // Bytes that do not start a request (a corrupt or foreign frame) would
    // otherwise hold up the requests behind them. A whole request that ends
    // exactly where the buffer ends is where the stream picks up again.
    // This runs only while fewer than MaxFrameSize bytes wait.
    const char *bytes = mBuffer.constData() + mStart;
    const int size = mBuffer.size() - mStart;
    for (int start = 1; start + 4 <= size; ++start) {
        if (isWholeFrame(bytes + start, size - start)) {
            mStart += start;
            return true;
        }
    }
    return false;
}

bool ModbusFramer::isWholeFrame(const char *bytes, int size)
{
    int length = 0;
    if (matchTcp(bytes, size, &length) == Match::Complete && length == size)
        return true;
    // The CRC over all the bytes comes first: it is one pass, and this runs
    // for every start position while bytes trickle in.
    if (crc16(bytes, size - 2) != crcAt(bytes, size))
        return false;
    const Match rtu = matchRtu(bytes, size, &length);
    return (rtu == Match::Complete || rtu == Match::Guessed) && length == size;
}

ModbusFramer::Match ModbusFramer::matchRtu(const char *bytes, int size, int *length)
{
    if (size < 2)
        return Match::NeedMore;
    int expected = 0;
    switch (byteAt(bytes, 1)) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        expected = 8;
        break;
    case 7: case 11: case 12: case 17:
        expected = 4;
        break;
    case 15: case 16:
        if (size < 7)
            return Match::NeedMore;
        expected = 9 + byteAt(bytes, 6);
        break;
    default: {
        // Unknown request layout: the shortest prefix whose CRC checks is
        // taken for the request (it is answered with an exception). The CRC
        // grows by one byte per length tried.
        quint16 crc = crc16(bytes, 2);
        for (int n = 4; n <= size && n <= MaxFrameSize; ++n) {
            if (crc == crcAt(bytes, n)) {
                *length = n;
                return Match::Guessed;
            }
            crc = crc16(bytes + n - 2, 1, crc);
        }
        return Match::NeedMore;
    }
    }
    if (size < expected)
        return Match::NeedMore;
    if (crc16(bytes, expected - 2) != crcAt(bytes, expected))
        return Match::Impossible;
    *length = expected;
    return Match::Complete;
}

ModbusFramer::Match ModbusFramer::matchTcp(const char *bytes, int size, int *length)
{
    if (size < 6)
        return Match::NeedMore;
    const quint16 protocol = wordAt(bytes, 2);
    const quint16 following = wordAt(bytes, 4);
    // The length field counts the unit byte and the PDU (at least the
    // function code, at most 253 bytes).
    if (protocol != 0 || following < 2 || following > 254)
        return Match::Impossible;
    if (size < 6 + following)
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
    return crc16(bytes.constData(), bytes.size());
}

quint16 ModbusFramer::crc16(const char *bytes, int size, quint16 crc)
{
    for (int i = 0; i < size; ++i) {
        crc ^= byteAt(bytes, i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return crc;
}
