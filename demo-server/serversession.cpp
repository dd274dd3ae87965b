/*
 * Runs one client connection as a stage machine. AwaitingKey ends when the enciphered session key
 * is recovered, and AwaitingLogin ends when the login digest matches. LoggedIn serves the object
 * list, object connection and transfer relay, while Refused ignores everything. Client bytes flow
 * through receive and sendToLine into the ObjectLine, and line output returns through its received
 * signal to sendToClient. Every path that clears mLine also clears the object's holder entry in
 * DemoServer. Flow control uses mLineHeld when the socket backlog is high and holdClient while the
 * line is busy.
 */
#include "serversession.h"

#include <QWebSocket>

#include <utility>

#include "bytefunctions.h"
#include "clientliveness.h"
#include "clientsocket.h"
#include "demoserver.h"
#include "envelope.h"
#include "objectline.h"
#include "serverprotocol.h"

namespace {

QString seconds(int ms)
{
    // Dividing by 1000.0 keeps fractions: 1500 ms gives "1.5 s" and 500 ms gives "0.5 s", not "0
    // s".
    return QString::number(ms / 1000.0) + QStringLiteral(" s");
}

} // namespace

// A fresh key pair is generated for each connection, and the server is the parent.
ServerSession::ServerSession(QWebSocket *socket, ClientSocket *transport, DemoServer *server, int id,
                             QDeadlineTimer loginDeadline)
    : QObject(server)
    , mSocket(socket)
    , mTransport(transport)
    , mServer(server)
    , mId(id)
    , mKeyPair(RsaKeyPair::generate())
    , mLiveness(new ClientLiveness(socket, server->pingInterval(), server->silenceLimit(), this))
{
    // Reparenting makes the socket go with the session when it is deleted.
    mSocket->setParent(this);
    // The WebSocket layer applies the same limit that the transport checks on raw bytes.
    mSocket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
    mSocket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
    if (transport) {
        transport->socket()->setParent(this);
        transport->startMessages(MaxMessageBytes);
        connect(transport, &ClientSocket::messageTooLarge, this, [this]() {
            drop(QStringLiteral("a message of more than %1 bytes").arg(MaxMessageBytes));
        });
        connect(transport, &ClientSocket::bytesReceived, mLiveness, &ClientLiveness::signOfLife);
    }
    connect(mSocket, &QWebSocket::binaryMessageReceived, this, &ServerSession::receive);
    // Text frames are turned into UTF-8 bytes so both frame kinds take the same parsing path.
    connect(mSocket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { receive(text.toUtf8()); });
    connect(mSocket, &QWebSocket::disconnected, this, &ServerSession::clientLeft);
    connect(mSocket, &QWebSocket::bytesWritten, this, &ServerSession::clientWritten);
    connect(mLiveness, &ClientLiveness::silent, this, [this]() {
        drop(QStringLiteral("no sign of life for ") + seconds(mServer->silenceLimit()));
    });
    mLoginTimer.setSingleShot(true);
    // The deadline may have started before this session, and one already passed gives an interval
    // of 0.
    mLoginTimer.setInterval(static_cast<int>(qMax<qint64>(0, loginDeadline.remainingTime())));
    connect(&mLoginTimer, &QTimer::timeout, this,
            [this]() { drop(QStringLiteral("not logged in within ") + seconds(mServer->loginTimeout())); });
}

ServerSession::~ServerSession()
{
    // Frees the object for other sessions if the session dies while still holding a line.
    if (mLine)
        mServer->setHolder(mObjectName, nullptr);
}

void ServerSession::start()
{
    log(QStringLiteral("connected from %1:%2").arg(mSocket->peerAddress().toString()).arg(mSocket->peerPort()));
    mLoginTimer.start();
    mLiveness->start();
    // This is the only message sent unenciphered, since no session key exists yet.
    send(ServerProtocol::passwordRequest(mKeyPair.publicExponent(), mKeyPair.modulus()));
}

void ServerSession::receive(const QByteArray &bytes)
{
    // Device data is most of the traffic: read it in one pass when it is
    // laid out the usual way.
    if (mStage == Stage::LoggedIn && mLine) {
        QString op;
        QByteArray data;
        // A transfer laid out differently falls through to the general decoder below, which also
        // handles "transfer".
        if (Envelope::decodeStandard(bytes, &op, &data) && op == QLatin1String("transfer")) {
            sendToLine(xorBytes(std::move(data), mKey));
            return;
        }
    }

    const QJsonObject message = Envelope::decode(bytes);
    // In every stage, a message whose op matches nothing expected is silently ignored.
    const QString op = Envelope::operation(message);
    switch (mStage) {
    case Stage::AwaitingKey:
        if (op == QLatin1String("getPassword"))
            receiveKey(message);
        return;
    case Stage::AwaitingLogin:
        if (op == QLatin1String("getLogin"))
            receiveLogin(message);
        return;
    case Stage::Refused:
        // A refused client is ignored until its socket closes.
        return;
    case Stage::LoggedIn:
        break;
    }
    if (op == QLatin1String("getListObj")) {
        send(ServerProtocol::answer(op, ServerProtocol::objectListText(mServer->scenario().objects()), mKey));
    } else if (op == QLatin1String("connectToObj")) {
        // The object name travels as UTF-16 units, high byte first, the same
        // layout as the server's answer texts.
        connectObject(Envelope::answerText(message, mKey));
    } else if (op == QLatin1String("disconnectFromObj")) {
        // The disconnect notice is sent even when no object is connected.
        endObject(QStringLiteral("client asked"), true);
    } else if (op == QLatin1String("transfer") && mLine) {
        sendToLine(Envelope::transferBytes(message, mKey));
    }
}

void ServerSession::receiveKey(const QJsonObject &message)
{
    // The data string carries one byte per character.
    const QByteArray reply = stringToBytes(Envelope::data(message));
    mKey = mKeyPair.recoverKey(reply);
    if (mKey.isEmpty()) {
        // Without a key no refusal text can be enciphered; dropping the
        // connection makes the client report a connection error instead of
        // waiting for an answer that never comes.
        mStage = Stage::Refused;
        log(QStringLiteral("login refused: malformed key reply (%1 bytes)").arg(reply.size()));
        // abort() skips the close handshake; the resulting disconnected signal leads to
        // clientLeft.
        mSocket->abort();
        return;
    }
    mStage = Stage::AwaitingLogin;
    // The empty getLogin request prompts the client to send its enciphered login document.
    send(ServerProtocol::request(QStringLiteral("getLogin"), QByteArray(), mKey));
}

void ServerSession::receiveLogin(const QJsonObject &message)
{
    QString login;
    QByteArray digest;
    // transferBytes deciphers the data under mKey into the JSON document bytes.
    if (!ServerProtocol::readLoginDocument(Envelope::transferBytes(message, mKey), &login, &digest)) {
        refuseLogin(QStringLiteral("unreadable login document"), QStringLiteral("Не удалось прочитать логин и пароль"));
        return;
    }
    const Scenario::User *user = mServer->scenario().findUser(login);
    if (!user || digest != ServerProtocol::passwordDigest(user->password)) {
        // The client gets one text for both an unknown login and a wrong password; only the log
        // tells them apart.
        refuseLogin(QStringLiteral("\"%1\": %2").arg(login, user ? QStringLiteral("wrong password")
                                                                 : QStringLiteral("unknown login")),
                    QStringLiteral("Неверный логин или пароль"));
        return;
    }
    // The stage changes before the timer stops, and once logged in the deadline no longer applies.
    mStage = Stage::LoggedIn;
    mLoginTimer.stop();
    send(ServerProtocol::answer(QStringLiteral("getLogin"), QStringLiteral("ok"), mKey));
    log(QStringLiteral("login ok: \"%1\"").arg(login));
}

void ServerSession::refuseLogin(const QString &logReason, const QString &text)
{
    // Setting Refused first makes any message arriving before the close ignored.
    mStage = Stage::Refused;
    send(ServerProtocol::answer(QStringLiteral("getLogin"), text, mKey));
    log(QStringLiteral("login refused: ") + logReason);
    // send() flushed the refusal, so it leaves before the close frame.
    mSocket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("login refused"));
}

void ServerSession::connectObject(const QString &name)
{
    // The checks run in order: unknown name, state other than 1, then held by another session. An
    // object in state 0 that is held elsewhere is refused as unavailable.
    const Scenario::Object *object = mServer->findObject(name);
    if (!object) {
        refuseObject(name, QStringLiteral("Объект «%1» не найден на сервере").arg(name));
        return;
    }
    if (object->state != 1) {
        refuseObject(name, QStringLiteral("Объект «%1» сейчас недоступен").arg(name));
        return;
    }
    const ServerSession *holder = mServer->holder(name);
    // holder == this means a repeat request for the same object, which replaces the current line.
    if (holder && holder != this) {
        refuseObject(name, QStringLiteral("Объект «%1» занят другим пользователем").arg(name));
        return;
    }
    // A client asks for one object at a time; a new request replaces the
    // connection it still holds.
    if (mLine)
        endObject(QStringLiteral("replaced by a new connection"), false);

    mObjectName = name;
    // The holder is set before open(), so other sessions see the object as taken while the line is
    // still opening.
    mServer->setHolder(name, this);
    mLine = new ObjectLine(*object, mServer->builtInDevices(name), this);
    connect(mLine, &ObjectLine::opened, this, [this]() {
        // "ok" goes out only once the line has actually opened.
        send(ServerProtocol::answer(QStringLiteral("connectToObj"), QStringLiteral("ok"), mKey));
        log(QStringLiteral("object connected: «%1»").arg(mObjectName));
    });
    connect(mLine, &ObjectLine::failed, this, [this](const QString &reason) {
        mServer->setHolder(mObjectName, nullptr);
        // deleteLater is used because this runs inside mLine's own signal.
        mLine->deleteLater();
        mLine = nullptr;
        refuseObject(mObjectName, QStringLiteral("Нет связи с объектом «%1»: %2").arg(mObjectName, reason));
    });
    connect(mLine, &ObjectLine::received, this, &ServerSession::sendToClient);
    connect(mLine, &ObjectLine::drained, this, [this]() { holdClient(false); });
    // A lost line tells the client, whereas a failed open is reported as a refusal.
    connect(mLine, &ObjectLine::lost, this, [this](const QString &reason) { endObject(reason, true); });
    mLine->open();
}

void ServerSession::sendToLine(const QByteArray &bytes)
{
    // Callers ensure mLine is non-null here.
    mLine->send(bytes);
    // The write can find a device's line gone, and the line's end is
    // handled at once: the object connection may be over by now.
    if (mLine && mLine->isBusy())
        holdClient(true);
}

// While the client is held it is not heard either, so its silence does not
// count.
void ServerSession::holdClient(bool held)
{
    if (!mTransport)
        return;
    mTransport->setHeld(held);
    // Otherwise a client held back for a long time would be dropped as silent.
    mLiveness->setSuspended(held);
}

void ServerSession::sendToClient(const QByteArray &bytes)
{
    send(ServerProtocol::request(QStringLiteral("transfer"), bytes, mKey));
    // Once more than 1048576 bytes wait for the client, the line stops delivering until
    // clientWritten sees the backlog at or below that size.
    if (!mLineHeld && mLine && mSocket->bytesToWrite() > ClientBusyBytes) {
        mLineHeld = true;
        mLine->setDeliveryHeld(true);
    }
}

void ServerSession::clientWritten()
{
    // The same threshold applies in both directions, and the flag clears even if the line has
    // gone.
    if (mLineHeld && mSocket->bytesToWrite() <= ClientBusyBytes) {
        mLineHeld = false;
        if (mLine)
            mLine->setDeliveryHeld(false);
    }
}

void ServerSession::refuseObject(const QString &name, const QString &text)
{
    // A refusal uses the same op as success; only the text differs from "ok".
    send(ServerProtocol::answer(QStringLiteral("connectToObj"), text, mKey));
    log(QStringLiteral("object refused: «%1»: %2").arg(name, text));
}

void ServerSession::endObject(const QString &logReason, bool tellClient)
{
    // The guard lets drop and clientLeft both call this without ending the line twice.
    if (mLine) {
        mServer->setHolder(mObjectName, nullptr);
        mLine->disconnect(this);
        mLine->deleteLater();
        mLine = nullptr;
        log(QStringLiteral("object disconnected: «%1» (%2)").arg(mObjectName, logReason));
    }
    // Nothing waits for a device any more.
    mLineHeld = false;
    holdClient(false);
    if (tellClient)
        send(ServerProtocol::request(QStringLiteral("disconnectFromObj"), stringToUtf16Bytes(mObjectName), mKey));
}

void ServerSession::drop(const QString &reason)
{
    log(QStringLiteral("dropped: ") + reason);
    endObject(QStringLiteral("client dropped"), false);
    // abort() triggers disconnected, so clientLeft performs the final cleanup.
    mSocket->abort();
}

void ServerSession::clientLeft()
{
    // Makes clientLeft run at most once, so deleteLater is never queued twice.
    if (mLeft)
        return;
    mLeft = true;
    mLoginTimer.stop();
    endObject(QStringLiteral("client left"), false);
    log(QStringLiteral("disconnected"));
    // Deletion is deferred so the session outlives the signal handler calling this.
    deleteLater();
}

void ServerSession::send(const QByteArray &message)
{
    // Replies are always binary, even to clients that send text frames.
    mSocket->sendBinaryMessage(message);
    // flush() writes at once instead of waiting for the event loop.
    mSocket->flush();
}

void ServerSession::log(const QString &text)
{
    // For example, id 3 gives "client #3: disconnected".
    emit logLine(QStringLiteral("client #") + QString::number(mId) + QStringLiteral(": ") + text);
}
