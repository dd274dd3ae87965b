#ifndef SERVERSESSION_H
#define SERVERSESSION_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "rsakeypair.h"

class ClientLiveness;
class ClientSocket;
class DemoServer;
class ObjectLine;
class QWebSocket;

// The server's side of one client connection: it leads the login (session
// key, then login and password digest), answers the object list and object
// connection requests, and relays "transfer" bytes between the client and
// the line of the connected object. Deletes itself when the client leaves.
//
// Both directions are bounded: the line stops delivering while more than
// ClientBusyBytes wait to go out to the client, and reading from the client
// stops while the line is busy. A client that has not logged in by its
// deadline, or that shows no sign of life, is dropped.
class ServerSession : public QObject
{
    Q_OBJECT

public:
    // Bytes waiting to go out to the client above which the object's
    // devices are held back.
    static constexpr qint64 ClientBusyBytes = 1024 * 1024;
    // The largest message a client may send; a larger one ends the
    // connection.
    static constexpr qint64 MaxMessageBytes = 16 * 1024 * 1024;

    // Takes ownership of the socket and of transport, the TCP connection it
    // reads from (null when unknown: the client is then never held back);
    // server outlives the session.
    ServerSession(QWebSocket *socket, ClientSocket *transport, DemoServer *server, int id,
                  QDeadlineTimer loginDeadline);
    ~ServerSession() override;

    // Logs the client and sends the key request.
    void start();

signals:
    void logLine(const QString &line);

private:
    enum class Stage { AwaitingKey, AwaitingLogin, LoggedIn, Refused };

    void receive(const QByteArray &bytes);
    void receiveKey(const QJsonObject &message);
    void receiveLogin(const QJsonObject &message);
    void refuseLogin(const QString &logReason, const QString &text);
    void connectObject(const QString &name);
    void refuseObject(const QString &name, const QString &text);
    void sendToLine(const QByteArray &bytes);
    void sendToClient(const QByteArray &bytes);
    void clientWritten();
    void holdClient(bool held);
    // Ends the object connection; with tellClient the client is sent
    // "disconnectFromObj", which is how it learns the connection is over.
    void endObject(const QString &logReason, bool tellClient);
    // Logs why, ends the object connection and the client's connection.
    void drop(const QString &reason);
    void clientLeft();
    void send(const QByteArray &message);
    void log(const QString &text);

    QWebSocket *mSocket;
    QPointer<ClientSocket> mTransport;
    DemoServer *mServer;
    int mId;
    RsaKeyPair mKeyPair;
    QByteArray mKey;
    Stage mStage = Stage::AwaitingKey;
    ObjectLine *mLine = nullptr;
    QString mObjectName;
    bool mLineHeld = false;
    ClientLiveness *mLiveness;
    QTimer mLoginTimer;
    bool mLeft = false;
};

#endif // SERVERSESSION_H
