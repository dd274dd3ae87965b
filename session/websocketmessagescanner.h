#ifndef WEBSOCKETMESSAGESCANNER_H
#define WEBSOCKETMESSAGESCANNER_H

#include <QByteArray>
#include <QtGlobal>

// Follows the frames of the byte stream one side of a WebSocket receives
// and tells where the last whole message ends and how much of the current
// frame is still to come, reading the frame headers only: payload bytes can
// be skipped unseen. Control frames between
// messages count as whole messages; a control frame inside a fragmented
// message ends nothing. Frames are not checked beyond their lengths; the
// WebSocket that reads the stream checks the rest.
class WebSocketMessageScanner
{
public:
    // A message (all its frames) may carry at most maxMessageBytes.
    explicit WebSocketMessageScanner(qint64 maxMessageBytes);

    // Scans the next bytes of the stream. Returns false, and stays failed,
    // once a frame or message announces more than the limit.
    bool scan(const char *bytes, qint64 size);
    // Payload bytes that come next in the stream; skip() takes up to that
    // many without looking at them.
    qint64 payloadAhead() const { return mPayloadLeft; }
    void skip(qint64 count);

    // Bytes of the stream scanned so far, and the stream offset just after
    // the last whole message among them.
    qint64 scanned() const { return mScanned; }
    qint64 wholeMessagesEnd() const { return mWholeEnd; }
    bool failed() const { return mFailed; }
    // Of the bytes scanned, those a reader leaves unread that takes every
    // whole frame, and each part of a frame's header (the first two bytes,
    // the extended length, the mask) once all of that part is there, as
    // Qt's WebSocket does: what has arrived of a frame's payload, or of a
    // header part.
    qint64 unreadByFrameReader() const;

private:
    static int headerLength(const QByteArray &header);
    bool startFrame();
    void endFrame();

    qint64 mMaxMessageBytes;
    qint64 mScanned = 0;
    qint64 mWholeEnd = 0;
    QByteArray mHeader;
    qint64 mPayloadLeft = 0;
    qint64 mFrameLength = 0;
    bool mFinal = false;
    bool mControl = false;
    bool mInMessage = false;
    qint64 mMessageBytes = 0;
    bool mFailed = false;
};

#endif // WEBSOCKETMESSAGESCANNER_H
