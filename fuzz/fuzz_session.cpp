// One message from the server, as the WebSocket delivers it, to the session
// client in whatever login state and with whatever key the input chooses.
// The client must survive it and report at most one outcome for it.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QString>

#include "bytefunctions.h"
#include "envelope.h"
#include "fuzzsupport.h"
#include "loginuser.h"

#include <cstdint>

// Puts the client into the state a real session would have reached before
// the message arrives.
struct SessionFuzzAccess
{
    static void setState(LoginUser &client, bool loggedIn, bool objectConnected, const QByteArray &key)
    {
        client.mConnectedToServer = loggedIn;
        client.mConnectedToObject = objectConnected;
        client.mKey = key;
    }
};

namespace {

constexpr int KeyLength = 32;

enum Flags : quint8 {
    LoggedIn = 0x01,
    ObjectConnected = 0x02,
    HasKey = 0x04,
    TextFrame = 0x08,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialise(argc, argv);
    return 0;
}

// Layout: one flag byte, the 32 key bytes when HasKey is set, then the
// message exactly as it came off the wire.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(bytes), int(size));
    const quint8 flags = static_cast<quint8>(input.at(0));
    int offset = 1;
    QByteArray key;
    if (flags & HasKey) {
        key = input.mid(offset, KeyLength);
        offset += key.size();
    }
    const QByteArray message = input.mid(offset);

    // Wherever the envelope's one-pass reader takes a message, the general
    // JSON reader takes it too and reads the same name and bytes.
    QString op;
    QByteArray data;
    if (Envelope::decodeStandard(message, &op, &data)) {
        QJsonParseError error;
        const QJsonObject general = QJsonDocument::fromJson(message, &error).object();
        FUZZ_CHECK(error.error == QJsonParseError::NoError);
        FUZZ_CHECK(op == Envelope::operation(general));
        FUZZ_CHECK(data == stringToBytes(Envelope::data(general)));
    }

    LoginUser client;
    SessionFuzzAccess::setState(client, flags & LoggedIn, flags & ObjectConnected, key);

    int outcomes = 0;
    const auto count = [&outcomes] { ++outcomes; };
    QObject::connect(&client, &LoginUser::signal_connectedToServer, count);
    QObject::connect(&client, &LoginUser::signal_disconnectedFromServer, count);
    QObject::connect(&client, &LoginUser::signal_errorConnectToServer, count);
    QObject::connect(&client, &LoginUser::signal_info_objects, count);
    QObject::connect(&client, &LoginUser::signal_connectedToObject, count);
    QObject::connect(&client, &LoginUser::signal_disconnectedFromObject, count);
    QObject::connect(&client, &LoginUser::signal_errorConnectToObject, count);
    QObject::connect(&client, &LoginUser::signal_receivedData, count);

    // The private slots are the ones the WebSocket's signals reach.
    const bool delivered = (flags & TextFrame)
        ? QMetaObject::invokeMethod(&client, "slot_mWebSocket_textMessageReceived",
                                    Qt::DirectConnection, Q_ARG(QString, QString::fromUtf8(message)))
        : QMetaObject::invokeMethod(&client, "slot_mWebSocket_binaryMessageReceived",
                                    Qt::DirectConnection, Q_ARG(QByteArray, message));
    FUZZ_CHECK(delivered);
    FUZZ_CHECK(outcomes <= 1);
    return 0;
}
