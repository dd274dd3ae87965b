#ifndef RELAYLINK_H
#define RELAYLINK_H

#include <QByteArray>
#include <QtGlobal>

// What the relay needs of the server session that carries its bytes to the
// device: a way to send a chunk, how much already sent is still waiting to
// go out, and a way to stop taking in the device's bytes for a while. The
// session tells the relay the rest by calling Relay::deliverToPo and
// Relay::linkWritten.
class RelayLink
{
public:
    virtual ~RelayLink() = default;

    virtual void sendToDevice(const QByteArray &data) = 0;
    virtual qint64 bytesToSend() const = 0;
    virtual void setReceivingPaused(bool paused) = 0;
};

#endif // RELAYLINK_H
