/*
 * Follows the frames of the received stream while keeping only the header of the frame being read,
 * and passes over payloads in one step. scan() collects header bytes until headerLength() reports
 * the header is whole. startFrame() then decodes the length and checks it against the limit. The
 * frame ends at once if its payload is empty, or else when skip() has used up the payload;
 * endFrame() then moves the whole-message mark.
 */
#include "websocketmessagescanner.h"

namespace {

quint8 byteAt(const QByteArray &bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}

// The extended length that a header's second byte announces: none, 2 or 8
// bytes.
int extendedLengthBytes(quint8 second)
{
    // The low seven bits are the length itself, except 126 and 127, which announce a 2-byte or an
    // 8-byte length that follows.
    const quint8 length = second & 0x7F;
    return length == 126 ? 2 : length == 127 ? 8 : 0;
}

} // namespace

WebSocketMessageScanner::WebSocketMessageScanner(qint64 maxMessageBytes)
    : mMaxMessageBytes(maxMessageBytes)
{
}

bool WebSocketMessageScanner::scan(const char *bytes, qint64 size)
{
    qint64 i = 0;
    while (i < size && !mFailed) {
        // Payload is taken in one step of as much as this call holds, so a large frame costs no
        // per-byte work here.
        if (mPayloadLeft > 0) {
            const qint64 step = qMin(mPayloadLeft, size - i);
            i += step;
            skip(step);
            continue;
        }
        mHeader.append(bytes[i]);
        ++i;
        ++mScanned;
        // A frame with an empty payload never reaches skip() with a count above zero, so it ends
        // here; a two-byte header announcing length 0 ends as soon as its second byte is scanned.
        if (mHeader.size() == headerLength(mHeader) && startFrame() && mPayloadLeft == 0)
            endFrame();
    }
    return !mFailed;
}

void WebSocketMessageScanner::skip(qint64 count)
{
    mScanned += count;
    mPayloadLeft -= count;
    // The count > 0 test keeps skip(0) at a frame boundary from ending the same frame twice.
    if (count > 0 && mPayloadLeft == 0)
        endFrame();
}

// Two bytes, then the extended length the second announces (none, 2 or 8
// bytes) and the masking key if the mask bit is set.
int WebSocketMessageScanner::headerLength(const QByteArray &header)
{
    if (header.size() < 2)
        return 2;
    const int extended = extendedLengthBytes(byteAt(header, 1));
    const int mask = (byteAt(header, 1) & 0x80) ? 4 : 0;
    return 2 + extended + mask;
}

qint64 WebSocketMessageScanner::unreadByFrameReader() const
{
    if (mPayloadLeft > 0)
        return mFrameLength - mPayloadLeft;
    const int seen = mHeader.size();
    if (seen < 2)
        return seen;
    const int extended = extendedLengthBytes(byteAt(mHeader, 1));
    // For example, with 0x82 0x7E and one byte of the 2-byte length seen, 3 bytes sit in the
    // header and 1 of them is unread; once the length is whole, only mask bytes count.
    return seen < 2 + extended ? seen - 2 : seen - 2 - extended;
}

bool WebSocketMessageScanner::startFrame()
{
    quint64 length = byteAt(mHeader, 1) & 0x7F;
    if (length >= 126) {
        const int extended = extendedLengthBytes(byteAt(mHeader, 1));
        length = 0;
        for (int i = 0; i < extended; ++i)
            length = length << 8 | byteAt(mHeader, 2 + i);
    }
    mFinal = (byteAt(mHeader, 0) & 0x80) != 0;
    mControl = (byteAt(mHeader, 0) & 0x08) != 0;
    mHeader.clear();
    const quint64 limit = static_cast<quint64>(mMaxMessageBytes);
    // The frame alone is tested first, so the sum is formed only with a length already within the
    // limit; control frames never add to the message total.
    if (length > limit || (!mControl && static_cast<quint64>(mMessageBytes) + length > limit)) {
        mFailed = true;
        return false;
    }
    if (!mControl)
        mMessageBytes += static_cast<qint64>(length);
    mPayloadLeft = static_cast<qint64>(length);
    mFrameLength = mPayloadLeft;
    return true;
}

void WebSocketMessageScanner::endFrame()
{
    if (mControl) {
        // A control frame inside a fragmented message leaves the mark where it is.
        if (!mInMessage)
            mWholeEnd = mScanned;
        return;
    }
    mInMessage = !mFinal;
    if (mFinal) {
        mMessageBytes = 0;
        mWholeEnd = mScanned;
    }
}
