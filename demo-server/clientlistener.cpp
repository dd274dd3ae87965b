#include "clientlistener.h"

#include "clientsocket.h"

void ClientListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new ClientSocket(this);
    if (socket->setSocketDescriptor(descriptor))
        addPendingConnection(socket);
    else
        delete socket;
}
