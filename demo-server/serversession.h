#ifndef SERVERSESSION_H
#define SERVERSESSION_H

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "rsakeypair.h"

class DemoServer;
class ObjectLine;
class QWebSocket;

// The server's side of one client connection: it leads the login (session
// key, then login and password digest), answers the object list and object
// connection requests, and relays "transfer" bytes between the client and
// the line of the connected object. Deletes itself when the client leaves.
class ServerSession : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of the socket; server outlives the session.
    ServerSession(QWebSocket *socket, DemoServer *server, int id);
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
    // Ends the object connection; with tellClient the client is sent
    // "disconnectFromObj", which is how it learns the connection is over.
    void endObject(const QString &logReason, bool tellClient);
    void clientLeft();
    void send(const QByteArray &message);
    void log(const QString &text);

    QWebSocket *mSocket;
    DemoServer *mServer;
    int mId;
    RsaKeyPair mKeyPair;
    QByteArray mKey;
    Stage mStage = Stage::AwaitingKey;
    ObjectLine *mLine = nullptr;
    QString mObjectName;
};

#endif // SERVERSESSION_H
