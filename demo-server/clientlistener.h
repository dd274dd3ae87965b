#ifndef CLIENTLISTENER_H
#define CLIENTLISTENER_H

#include <QTcpServer>

// Accepts clients' TCP connections as ClientSocket, so their reading can
// be held back later.
class ClientListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};

#endif // CLIENTLISTENER_H
