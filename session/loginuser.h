#ifndef LOGINUSER_H
#define LOGINUSER_H

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWebSocket>

#include <functional>

#include "certificateinfo.h"
#include "infoobject.h"
#include "keepalive.h"
#include "servertransport.h"
#include "transportguard.h"

// The session client of one server: owns the
// WebSocket, runs the login with key exchange, wraps every operation in the
// JSON envelope with its payload XOR-enciphered under the session key,
// dispatches every message the server sends and reports to the controller
// through eight signals, and a ninth for a server certificate it refused. Everything runs on the GUI thread; signals are
// emitted synchronously from inside the slots.
class LoginUser : public QObject
{
    Q_OBJECT

public:
    // Command codes of sendCommand (plain int values).
    enum Command {
        CommandTransfer = 0,          // "transfer": the caller's bytes
        CommandGetListObj = 1,        // "getListObj": "blbbxVcamapks", the caller's bytes ignored
        CommandConnectToObj = 2,      // "connectToObj": the caller's bytes
        CommandDisconnectFromObj = 3, // "disconnectFromObj": the caller's bytes
    };

    // The answer timer of the program: 20 000 ms.
    static constexpr int AnswerTimeoutMs = 20000;
    // How long a connection may take until the server accepts the login.
    static constexpr int LoginWaitMs = 30000;
    // The largest message and frame taken from a server, several times a
    // list of 10 000 objects (about 10 MB); a larger one ends the session.
    static constexpr int MaxIncomingBytes = 32 * 1024 * 1024;

    explicit LoginUser(QObject *parent = nullptr);
    ~LoginUser() override;

    void setServer(QString ip, int port)
    {
        mPort = port;
        mIp = ip;
    }
    // wss:// with the certificate checked, or ws://; trustedFingerprint is
    // the SHA-256 digest (lower-case hex) of a certificate the user trusts
    // for this server although it does not verify, "" for none.
    void setSecure(bool secure, const QString &trustedFingerprint)
    {
        mTransport.setSecure(secure, trustedFingerprint);
    }
    void setLogin(QString login) { mLogin = login; }
    // Keeps only the Keccak-512 digest of the password's UTF-16 units,
    // high byte first; the password itself is not stored.
    void setPassword(QString password);

    void connectToServer();
    void disconnectFromServer();

    // Sends one client operation; false when nothing was sent (socket not
    // connected, or command not 0..3). Starts the answer timer.
    bool sendCommand(int command, QByteArray data);

    void connectToObject(QString nameObject);
    void disconnectFromObject();

    // Flow control for the relay, so that neither direction buffers without
    // bound. Bytes handed to the WebSocket and not yet written to the
    // network:
    qint64 bytesToWrite() const;
    // Calls handler (in context's thread, directly) each time the WebSocket
    // has written bytes to the network.
    QMetaObject::Connection onBytesWritten(QObject *context, std::function<void()> handler);
    // Stops reading from the server while true, so the server's data waits
    // in the network instead of in memory; a new connection starts unpaused.
    void setReceivingPaused(bool paused);

    // For tests only: the interval of the answer timer, so its behaviour can
    // be checked without waiting 20 s. The program never calls it and always
    // runs with AnswerTimeoutMs.
    void setAnswerTimeoutForTesting(int msec);
    int answerTimeout() const { return mAnswerTimeout; }
    // The keep-alive's ping interval and silence limit, and the wait for the
    // login; the program sets them from its environment when asked to.
    void setLivenessLimits(int pingIntervalMs, int silenceLimitMs, int loginWaitMs);

    // Where the session stands, read-only: the WebSocket's state, whether the
    // server accepted the login, whether a device connection is open, and
    // whether a command waits for an answer (and for how long in all).
    QAbstractSocket::SocketState socketState() const { return mWebSocket.state(); }
    bool isConnectedToServer() const { return mConnectedToServer; }
    bool isConnectedToObject() const { return mConnectedToObject; }
    bool answerTimerActive() const { return mTimer.isActive(); }
    int answerTimerInterval() const { return mTimer.interval(); }

signals:
    void signal_connectedToServer();
    void signal_disconnectedFromServer();
    void signal_errorConnectToServer(QString er);
    void signal_info_objects(QVector<infoObject> vector);
    void signal_connectedToObject();
    void signal_disconnectedFromObject();
    void signal_errorConnectToObject(QString er);
    void signal_receivedData(QByteArray data);
    // The server's certificate did not verify and is not the trusted one:
    // the connection is refused, and signal_errorConnectToServer follows.
    void signal_certificateRefused(CertificateInfo certificate);

private slots:
    void slot_mWebSocket_connected();
    void slot_mWebSocket_disconnected();
    void slot_mWebSocket_textMessageReceived(QString text);
    void slot_mWebSocket_binaryMessageReceived(QByteArray binary);
    void slot_mWebSocket_error(QAbstractSocket::SocketError error);
    void slot_mWebSocket_stateChanged(QAbstractSocket::SocketState state);
    void slot_mWebSocket_sslErrors(const QList<QSslError> &errors);

private:
    // The message fuzzer sets the login state and key a session would have.
    friend struct SessionFuzzAccess;

    void answerTimerExpired();
    // Ends the session the way a connection error does, with this reason.
    void failSession(const QString &reason);
    void bytesArrived();
    void sendMessage(const QString &op, const QString &data);
    void closeSocket();

    void handleGetLoginAnswer(const QString &text);
    void handleGetListObjAnswer(const QString &text);
    void handleConnectToObjAnswer(const QString &text);
    void handleGetPassword(const QJsonObject &request, const QString &op);
    void handleGetLogin(const QString &op);
    void handleDisconnectFromObj();

    bool mConnectedToServer = false;
    bool mConnectedToObject = false;
    QString mLogin;
    QByteArray mPasswordHash;
    QByteArray mKey;
    int mPort = 0;
    QString mIp;
    ServerTransport mTransport;
    QWebSocket mWebSocket;
    QString mNameObject;
    QTimer mTimer;

    int mAnswerTimeout = AnswerTimeoutMs;
    TransportGuard mGuard;
    KeepAlive mKeepAlive;
    QTimer mLoginWait;
    // Object requests sent and not yet answered: an answer beyond them
    // answers nothing the client asked.
    int mObjectAnswersDue = 0;
    // The close code of the WebSocket's last closing handshake on this
    // connection; QWebSocket keeps the previous connection's otherwise.
    int mCloseCode = 0;
};

#endif // LOGINUSER_H
