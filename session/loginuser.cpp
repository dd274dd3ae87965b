#include "loginuser.h"

#include "bytefunctions.h"
#include "envelope.h"

#include "sessiontrace.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QWebSocketProtocol>

namespace {

// The fixed payload of "getListObj".
const char GetListObjPayload[] = "blbbxVcamapks";

QString operationName(int command)
{
    switch (command) {
    case LoginUser::CommandTransfer:
        return QStringLiteral("transfer");
    case LoginUser::CommandGetListObj:
        return QStringLiteral("getListObj");
    case LoginUser::CommandConnectToObj:
        return QStringLiteral("connectToObj");
    case LoginUser::CommandDisconnectFromObj:
        return QStringLiteral("disconnectFromObj");
    default:
        return QString();
    }
}

} // namespace

LoginUser::LoginUser(QObject *parent)
    : QObject(parent)
    , mWebSocket(QString(), QWebSocketProtocol::Version13, nullptr)
    , mGuard(&mWebSocket, MaxIncomingBytes)
    , mKeepAlive(&mWebSocket)
{
    const auto traced = traceScope("LoginUser constructor");

    registerInfoObjectMetaTypes();
    qRegisterMetaType<CertificateInfo>();
    mWebSocket.setMaxAllowedIncomingMessageSize(MaxIncomingBytes);
    mWebSocket.setMaxAllowedIncomingFrameSize(MaxIncomingBytes);
    mLoginWait.setSingleShot(true);
    mLoginWait.setInterval(LoginWaitMs);

    connect(&mWebSocket, &QWebSocket::connected, this, &LoginUser::slot_mWebSocket_connected);
    connect(&mWebSocket, &QWebSocket::disconnected, this, &LoginUser::slot_mWebSocket_disconnected);
    connect(&mWebSocket, &QWebSocket::textMessageReceived, this,
            &LoginUser::slot_mWebSocket_textMessageReceived);
    connect(&mWebSocket, &QWebSocket::binaryMessageReceived, this,
            &LoginUser::slot_mWebSocket_binaryMessageReceived);
    connect(&mWebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &LoginUser::slot_mWebSocket_error);
    connect(&mWebSocket, &QWebSocket::stateChanged, this, &LoginUser::slot_mWebSocket_stateChanged);
    connect(&mWebSocket, &QWebSocket::sslErrors, this, &LoginUser::slot_mWebSocket_sslErrors);
    connect(&mTimer, &QTimer::timeout, this, &LoginUser::answerTimerExpired);
    connect(&mGuard, &TransportGuard::bytesArrived, this, &LoginUser::bytesArrived);
    const auto notResponding = [this] { failSession(QStringLiteral("Сервер не отвечает")); };
    connect(&mKeepAlive, &KeepAlive::lost, this, notResponding);
    connect(&mLoginWait, &QTimer::timeout, this, notResponding);
}

// The socket and the timer are members; nothing they do while being torn
// down may reach the slots of a half-destroyed object or the controller.
LoginUser::~LoginUser()
{
    mTimer.stop();
    mKeepAlive.stop();
    mLoginWait.stop();
    mWebSocket.disconnect(this);
    mTimer.disconnect(this);
    mGuard.disconnect(this);
}

void LoginUser::setPassword(QString password)
{
    mPasswordHash = QCryptographicHash::hash(stringToUtf16Bytes(password),
                                             QCryptographicHash::Keccak_512);
}

void LoginUser::connectToServer()
{
    if (mWebSocket.state() != QAbstractSocket::UnconnectedState)
        closeSocket();

    const QUrl url = mTransport.url(mIp, mPort);
    mObjectAnswersDue = 0;
    mCloseCode = 0;
    mLoginWait.start();
    mWebSocket.setProxy(ServerTransport::proxyFor(url));
    mWebSocket.open(url);
}

void LoginUser::disconnectFromServer()
{
    closeSocket();
}

// Every end the client chooses: no wait or keep-alive outlives it.
void LoginUser::closeSocket()
{
    mKeepAlive.stop();
    mLoginWait.stop();
    mWebSocket.abort();
    mWebSocket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

bool LoginUser::sendCommand(int command, QByteArray data)
{
    if (mWebSocket.state() != QAbstractSocket::ConnectedState)
        return false;

    QByteArray payload;
    switch (command) {
    case CommandTransfer:
    case CommandConnectToObj:
    case CommandDisconnectFromObj:
        payload = data;
        break;
    case CommandGetListObj:
        payload = QByteArray(GetListObjPayload, int(sizeof(GetListObjPayload)) - 1);
        break;
    default:
        return false;
    }

    mWebSocket.sendBinaryMessage(Envelope::encodeEnciphered(operationName(command), payload, mKey));
    mWebSocket.flush();
    mTimer.start(mAnswerTimeout);
    return true;
}

void LoginUser::connectToObject(QString nameObject)
{
    mNameObject = nameObject;
    if (sendCommand(CommandConnectToObj, stringToUtf16Bytes(nameObject)))
        ++mObjectAnswersDue;
}

void LoginUser::disconnectFromObject()
{
    sendCommand(CommandDisconnectFromObj, stringToUtf16Bytes(mNameObject));
}

qint64 LoginUser::bytesToWrite() const
{
    return mGuard.bytesToWrite();
}

QMetaObject::Connection LoginUser::onBytesWritten(QObject *context, std::function<void()> handler)
{
    return connect(&mWebSocket, &QWebSocket::bytesWritten, context,
                   [handler = std::move(handler)](qint64) { handler(); });
}

void LoginUser::setReceivingPaused(bool paused)
{
    mGuard.setReceivingPaused(paused);
    mKeepAlive.setHeld(paused);
}

void LoginUser::setAnswerTimeoutForTesting(int msec)
{
    mAnswerTimeout = msec;
}

void LoginUser::setLivenessLimits(int pingIntervalMs, int silenceLimitMs, int loginWaitMs)
{
    mKeepAlive.setIntervals(pingIntervalMs, silenceLimitMs);
    mLoginWait.setInterval(loginWaitMs);
}

void LoginUser::failSession(const QString &reason)
{
    trace("Session lost:", reason);
    mConnectedToServer = false;
    emit signal_errorConnectToServer(reason);
    closeSocket();
}

// Bytes from the server show it is alive. Reading also answers its pings,
// and a server that takes nothing the client sends, not even those answers,
// would make them pile up without end.
void LoginUser::bytesArrived()
{
    mKeepAlive.signOfLife();
    if (mGuard.unsentOverLimit())
        failSession(QStringLiteral("Сервер не принимает данные"));
}

// A command has had no answer of any kind from the server within the answer
// time. The controller gets an empty delivery: it writes no bytes to the ПО
// but counts a delivery all the same, so the count of deliveries to the ПО
// moves by one and shows that the server did not answer. The timer fires
// once; only the next command starts it again.
void LoginUser::answerTimerExpired()
{
    mTimer.stop();
    emit signal_receivedData(QByteArray());
}

void LoginUser::sendMessage(const QString &op, const QString &data)
{
    mWebSocket.sendBinaryMessage(Envelope::encode(op, data));
    mWebSocket.flush();
}

void LoginUser::slot_mWebSocket_connected()
{
    const auto traced = traceScope("LoginUser::slot_mWebSocket_connected");
    // The server starts the login with "getPassword"; nothing to send.
    mGuard.attach();
    mKeepAlive.start();
}

void LoginUser::slot_mWebSocket_disconnected()
{
    const auto traced = traceScope("LoginUser::slot_mWebSocket_disconnected");
    const bool loggingIn = mLoginWait.isActive();
    mKeepAlive.stop();

    // A message or frame over the limit makes the WebSocket close the
    // connection itself; the user learns why, as from a connection error.
    // Any other end during the login is left to the login's time limit.
    if ((loggingIn || mConnectedToServer)
        && mCloseCode == QWebSocketProtocol::CloseCodeTooMuchData) {
        mLoginWait.stop();
        mConnectedToServer = false;
        emit signal_errorConnectToServer(QStringLiteral("Сервер прислал слишком большое сообщение"));
    }

    // The object first, then the server; a socket error earlier on has
    // already cleared the server flag, so only the object is reported then.
    if (mConnectedToObject)
        emit signal_disconnectedFromObject();
    if (mConnectedToServer)
        emit signal_disconnectedFromServer();
    mKey = QByteArray();
    mConnectedToServer = false;
    mConnectedToObject = false;
    mObjectAnswersDue = 0;
}

void LoginUser::slot_mWebSocket_textMessageReceived(QString text)
{
    const auto traced = traceScope("LoginUser::slot_mWebSocket_textMessageReceived");
    slot_mWebSocket_binaryMessageReceived(text.toUtf8());
}

void LoginUser::slot_mWebSocket_binaryMessageReceived(QByteArray binary)
{
    const auto traced = traceScope("LoginUser::slot_mWebSocket_binaryMessageReceived");

    // Any message from the server counts as an answer.
    mTimer.stop();
    mKeepAlive.signOfLife();

    // Messages laid out the usual way are read in one pass; anything else
    // goes through the JSON document. Both give the same name and bytes.
    QJsonObject message;
    QString op;
    QByteArray data;
    if (!Envelope::decodeStandard(binary, &op, &data)) {
        message = Envelope::decode(binary);
        op = Envelope::operation(message);
        data = stringToBytes(Envelope::data(message));
    }
    trace("Operation:", op);

    if (Envelope::isAnswer(op)) {
        const QString text = utf16BytesToString(xorBytes(data, mKey));
        if (op == QLatin1String("getLogin_answer"))
            handleGetLoginAnswer(text);
        else if (op == QLatin1String("getListObj_answer"))
            handleGetListObjAnswer(text);
        else if (op == QLatin1String("connectToObj_answer"))
            handleConnectToObjAnswer(text);
    } else {
        if (op == QLatin1String("getPassword"))
            handleGetPassword(message, op);
        else if (op == QLatin1String("getLogin"))
            handleGetLogin(op);
        else if (op == QLatin1String("disconnectFromObj"))
            handleDisconnectFromObj();
        else if (op == QLatin1String("transfer"))
            emit signal_receivedData(xorBytes(std::move(data), mKey));
    }

    mGuard.reapplyLater();
}

void LoginUser::slot_mWebSocket_error(QAbstractSocket::SocketError error)
{
    const auto traced = traceScope("LoginUser::slot_mWebSocket_error", error);
    mKeepAlive.stop();
    mLoginWait.stop();

    mConnectedToServer = false;
    emit signal_errorConnectToServer(QStringLiteral("Ошибка подлкючения к серверу: ")
                                     + mWebSocket.errorString());
}

void LoginUser::slot_mWebSocket_stateChanged(QAbstractSocket::SocketState state)
{
    const auto traced = traceScope("LoginUser::slot_mWebSocket_stateChanged", state);
    if (state == QAbstractSocket::ClosingState)
        mCloseCode = mWebSocket.closeCode();
}

// Exactly the errors of the certificate the user trusts are ignored; any
// other certificate that does not verify is refused: Qt then fails the
// handshake, which reaches the controller as a connection error.
void LoginUser::slot_mWebSocket_sslErrors(const QList<QSslError> &errors)
{
    const QSslCertificate peer = mWebSocket.sslConfiguration().peerCertificate();
    if (mTransport.isTrusted(peer)) {
        mWebSocket.ignoreSslErrors(errors);
        return;
    }
    const CertificateInfo certificate(peer, errors, mTransport.trustedFingerprint());
    trace("Certificate refused:", certificate.fingerprint(), certificate.errorTexts().join(QStringLiteral("; ")));
    emit signal_certificateRefused(certificate);
}

// "getLogin_answer": "ok" exactly accepts; any other text refuses and the
// client closes the socket after reporting it.
void LoginUser::handleGetLoginAnswer(const QString &text)
{
    // Once logged in, a login answer answers nothing the client asked.
    if (mConnectedToServer)
        return;
    if (text == QLatin1String("ok")) {
        trace("Login - ok");
        mLoginWait.stop();
        mConnectedToServer = true;
        emit signal_connectedToServer();
    } else {
        trace("Login:", text);
        mConnectedToServer = false;
        emit signal_errorConnectToServer(text);
        closeSocket();
    }
}

void LoginUser::handleGetListObjAnswer(const QString &text)
{
    emit signal_info_objects(parseObjectList(text));
}

// "connectToObj_answer": "ok" exactly accepts; any other text refuses, and
// a fresh object list is asked for after the refusal has been reported.
void LoginUser::handleConnectToObjAnswer(const QString &text)
{
    if (mObjectAnswersDue == 0)
        return;
    --mObjectAnswersDue;
    if (text == QLatin1String("ok")) {
        mConnectedToObject = true;
        emit signal_connectedToObject();
    } else {
        mConnectedToObject = false;
        emit signal_errorConnectToObject(text);
        sendCommand(CommandGetListObj, QByteArray());
    }
}

// "getPassword": a new session key, returned enciphered with the server's
// public exponent ("public_a") and modulus ("public_b"), block size 4.
// The reply copies the request's "op" and does not start the answer timer.
void LoginUser::handleGetPassword(const QJsonObject &request, const QString &op)
{
    const int exponent = Envelope::publicNumber(request, QStringLiteral("public_a"));
    const quint32 modulus = static_cast<quint32>(Envelope::publicNumber(request, QStringLiteral("public_b")));

    mKey = generateKey();
    const QByteArray enciphered = modPowBytes(mKey, exponent, modulus, 4);
    sendMessage(op, bytesToString(enciphered));
}

// "getLogin": login and password digest, XOR-enciphered under the key.
void LoginUser::handleGetLogin(const QString &op)
{
    const QByteArray document = Envelope::loginDocument(mLogin, mPasswordHash);
    sendMessage(op, Envelope::encipheredData(document, mKey));
}

// The server ends the object connection, or the wait for one. With neither
// open it ends nothing, and a flood of such messages costs next to nothing.
void LoginUser::handleDisconnectFromObj()
{
    if (!mConnectedToObject && mObjectAnswersDue == 0)
        return;
    mConnectedToObject = false;
    emit signal_disconnectedFromObject();
}
