#ifndef MODBUSFRAMER_H
#define MODBUSFRAMER_H

#include <QByteArray>
#include <QtGlobal>

// Cuts a byte stream addressed to the devices of one object line into Modbus
// requests. The configuration software may speak RTU framing (address, PDU,
// CRC-16) or TCP framing (MBAP header, PDU); the framing is recognised per
// request from the bytes themselves, and requests may arrive split across
// chunks or several in one chunk.
class ModbusFramer
{
public:
    enum class Framing { Rtu, Tcp };

    // One request or response: the framing it came in, the MBAP transaction
    // id (TCP only), the unit/slave address and the PDU (function code and
    // data, without address or checksum).
    struct Frame
    {
        Framing framing = Framing::Rtu;
        quint16 transactionId = 0;
        quint8 unit = 0;
        QByteArray pdu;
    };

    // Longest frame either framing allows: 6 MBAP bytes + unit + 253-byte PDU.
    static constexpr int MaxFrameSize = 260;

    void append(const QByteArray &bytes);
    // Takes the next complete request off the buffer. Returns false when
    // more bytes are needed; bytes that can never form a request are dropped.
    bool takeFrame(Frame *frame);
    int bufferedSize() const { return mBuffer.size() - mStart; }

    // The bytes of a frame in its own framing (CRC appended for RTU).
    static QByteArray encode(const Frame &frame);
    // Modbus CRC-16 (polynomial 0xA001 reflected, initial value 0xFFFF).
    static quint16 crc16(const QByteArray &bytes);

private:
    // Complete: a request of *length bytes starts here; Guessed: the same,
    // but only because some prefix of unknown layout happens to end in a
    // matching CRC, which one in a few hundred arbitrary byte runs does.
    enum class Match { Complete, Guessed, NeedMore, Impossible };
    static Match matchRtu(const char *bytes, int size, int *length);
    static Match matchTcp(const char *bytes, int size, int *length);
    static bool isWholeFrame(const char *bytes, int size);
    static quint16 crc16(const char *bytes, int size, quint16 crc = 0xFFFF);
    bool skipToCompleteFrame();
    void take(Framing framing, int length, Frame *frame);

    // Requests are taken from mStart on; the bytes before it are dropped
    // once per appended chunk, so a chunk of many requests costs time in
    // proportion to its size.
    QByteArray mBuffer;
    int mStart = 0;
    // The framing of the last request taken; ambiguous bytes are read the
    // way the line has been speaking.
    Framing mLastFraming = Framing::Tcp;
};

#endif // MODBUSFRAMER_H
