/*
 * Passes each of the relay's requests straight to the LoginUser session; each chunk goes out as a
 * CommandTransfer command.
 */
#include "sessionlink.h"

#include "loginuser.h"

SessionLink::SessionLink(LoginUser *session)
    : mSession(session)
{
}

void SessionLink::sendToDevice(const QByteArray &data)
{
    mSession->sendCommand(LoginUser::CommandTransfer, data);
}

qint64 SessionLink::bytesToSend() const
{
    return mSession->bytesToWrite();
}

void SessionLink::setReceivingPaused(bool paused)
{
    mSession->setReceivingPaused(paused);
}
