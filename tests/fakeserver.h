#ifndef FAKESERVER_H
#define FAKESERVER_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QWebSocketServer>

class QTcpSocket;
class QWebSocket;

// The server's side of the protocol, written independently of the client's
// byte functions so that a test compares two implementations.
namespace ServerCodec {

QString toByteString(const QByteArray &bytes);
// Every unit of a "data" value the client sends is one byte.
bool isByteString(const QString &s);
QByteArray fromByteString(const QString &s);
QByteArray xorWith(const QByteArray &data, const QByteArray &key);
QByteArray utf16be(const QString &s);
quint64 powMod(quint64 base, quint64 exponent, quint64 modulus);

// A small RSA pair whose modulus stays below 2^20, as the block layout of
// the key reply requires: n = 1009 * 1013.
constexpr quint64 RsaP = 1009;
constexpr quint64 RsaQ = 1013;
constexpr quint64 RsaN = RsaP * RsaQ; // 1022117
constexpr quint64 RsaE = 65537;
quint64 rsaD();

// The value v of one 4-byte block (shifts 12, 8, 4, 0); false when the
// overlapping bytes disagree.
bool blockValue(const QByteArray &block, quint64 *value);

// The 32-byte session key from the 128-byte "getPassword" reply made with
// RsaE and RsaN; empty when the reply is malformed.
QByteArray decodeKeyReply(const QString &data);

// The Keccak-512 digest the client sends for this password.
QByteArray passwordDigest(const QString &password);

// A "getListObj_answer" text for these objects: each object's JSON text is
// one string element of an array, and every UTF-8 byte of the array text
// sits in its own unit.
QString objectListText(const QList<QJsonObject> &objects);

} // namespace ServerCodec

// A WebSocket server on 127.0.0.1, port 0, standing in for the central
// server. It records every frame the client sends and lets the test speak
// for the server. With autoplay on it also runs a whole server by itself:
// the login with key exchange, the object list, object connections (answered
// as the test chooses, or not at all), "transfer" echo and the object
// disconnection. Given a TLS configuration it serves wss:// with it.
class FakeServer : public QObject
{
    Q_OBJECT

public:
    FakeServer();
    explicit FakeServer(const QSslConfiguration &tls);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    QWebSocket *peer = nullptr;
    int connections = 0;
    bool peerDisconnected = false;
    QList<QByteArray> frames;
    QList<bool> frameIsBinary;
    QByteArray key; // the session key, once a key reply was decoded

    QJsonObject message(int i) const;
    QString op(int i) const;
    QString dataString(int i) const;
    QByteArray dataBytes(int i) const;
    QByteArray payload(int i) const;
    QJsonObject last() const;
    // The operation names of every frame received so far, in order.
    QStringList ops() const;
    int count(const QString &op) const;

    bool waitForPeer();
    bool waitForFrames(int count, int timeout = 5000);

    void sendRaw(const QByteArray &bytes, bool text = false);
    void sendJson(const QJsonObject &object, bool text = false);
    void sendRequest(const QString &op, const QString &data = QString(), bool text = false);
    // An answer text: UTF-16 units high byte first, XOR, byte string.
    void sendAnswer(const QString &op, const QString &text, bool frameText = false);
    void sendTransfer(const QByteArray &bytes, bool text = false);
    void sendGetPassword(const QString &a, const QString &b, bool text = false);
    // Stops or resumes reading from the client, to play a server that
    // drains slower than the client writes.
    void setReading(bool reading);
    // A "transfer" of these bytes as one whole binary frame, as the server's
    // WebSocket would put it on the wire; and a way to put any part of such
    // bytes on the wire directly, to leave a frame half-sent.
    QByteArray transferFrame(const QByteArray &bytes) const;
    void writeToTransport(const QByteArray &bytes);

    // Autoplay: what the server does by itself.
    bool autoplay = false;
    QString acceptedLogin = QStringLiteral("user");
    QString acceptedPassword = QStringLiteral("secret");
    QString refusal = QStringLiteral("Неверный логин или пароль");
    QList<QJsonObject> objects;
    // The answer to "connectToObj"; a null string leaves it unanswered.
    QString connectAnswer = QStringLiteral("ok");
    bool echoTransfer = true;
    // Answer a "disconnectFromObj" of the client with the server's own.
    bool confirmDisconnect = true;
    // Bytes of every "transfer" the client sent, deciphered, in order.
    QByteArray received;
    bool loggedIn = false;
    QString objectAsked;

    static QJsonObject object(const QString &name, int state, const QStringList &devices);

private slots:
    void onNewConnection();

private:
    void play(const QByteArray &frame);
    QTcpSocket *peerTransport() const;

    QWebSocketServer m_server;
};

#endif // FAKESERVER_H
