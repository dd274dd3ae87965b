#ifndef SESSIONLINK_H
#define SESSIONLINK_H

#include "relaylink.h"

class LoginUser;

// The relay's way to the device through the session client: the ПО's bytes
// go out as "transfer" operations.
class SessionLink : public RelayLink
{
public:
    explicit SessionLink(LoginUser *session);

    void sendToDevice(const QByteArray &data) override;
    qint64 bytesToSend() const override;
    void setReceivingPaused(bool paused) override;

private:
    LoginUser *mSession;
};

#endif // SESSIONLINK_H
