// Writes the seed corpora of the fuzz targets from real messages: the demo
// server's own encoder builds every server message for its sample scenario,
// and a controller writes the configuration file it would save. Run by hand
// (scripts/fuzz.sh --seeds) when the protocol changes; the output is kept in
// fuzz/corpus/.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bytefunctions.h"
#include "maincode.h"
#include "rsakeypair.h"
#include "scenario.h"
#include "serverprotocol.h"

#include <cstdio>

namespace {

QString gOutput;

void write(const QString &target, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(gOutput + QLatin1Char('/') + target);
    QFile file(gOutput + QLatin1Char('/') + target + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// The flag byte and key prefix the session target reads before the message.
QByteArray sessionInput(quint8 flags, const QByteArray &key, const QByteArray &message)
{
    QByteArray input(1, static_cast<char>(flags | (key.isEmpty() ? 0 : 0x04)));
    return input + key + message;
}

// A fixed session key, so the seeds decipher the same way at every run.
QByteArray fixedKey()
{
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(static_cast<char>((i * 37 + 11) & 0x7F));
    return key;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 1;
    }
    gOutput = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();

    Scenario scenario;
    QString error;
    if (!Scenario::load(QStringLiteral(RUROZI_DEMO_SCENARIO), &scenario, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    const QByteArray key = fixedKey();
    const quint8 loggedIn = 0x01, objectConnected = 0x02, textFrame = 0x08;
    const QString list = ServerProtocol::objectListText(scenario.objects());
    // Modbus TCP: read 10 holding registers of unit 1, and its answer.
    const QByteArray modbusRequest = QByteArray::fromHex("00010000000601030000000a");
    const QByteArray modbusAnswer = QByteArray::fromHex("000100000017010314089d089608a21388013800000001000000000004");

    const RsaKeyPair pair = RsaKeyPair::fromPrimes(983, 1031);
    write("session", "getPassword", sessionInput(0, QByteArray(),
        ServerProtocol::passwordRequest(pair.publicExponent(), pair.modulus())));
    write("session", "getLogin", sessionInput(0, key, ServerProtocol::request("getLogin", QByteArray(), key)));
    write("session", "getLogin_answer_ok", sessionInput(0, key, ServerProtocol::answer("getLogin", "ok", key)));
    write("session", "getLogin_answer_refused", sessionInput(0, key,
        ServerProtocol::answer("getLogin", QStringLiteral("Неверный логин или пароль"), key)));
    write("session", "getListObj_answer", sessionInput(loggedIn, key,
        ServerProtocol::answer("getListObj", list, key)));
    write("session", "connectToObj_answer_ok", sessionInput(loggedIn, key,
        ServerProtocol::answer("connectToObj", "ok", key)));
    write("session", "connectToObj_answer_refused", sessionInput(loggedIn, key,
        ServerProtocol::answer("connectToObj", QStringLiteral("Объект «ТП-17 Школьная» сейчас недоступен"), key)));
    write("session", "disconnectFromObj", sessionInput(loggedIn | objectConnected, key,
        ServerProtocol::request("disconnectFromObj", QByteArray(), key)));
    write("session", "transfer", sessionInput(loggedIn | objectConnected, key,
        ServerProtocol::request("transfer", modbusAnswer, key)));
    write("session", "transfer_text_frame", sessionInput(loggedIn | objectConnected | textFrame, key,
        ServerProtocol::request("transfer", modbusRequest, key)));

    const QByteArray listBytes = stringToBytes(list);
    write("objectlist", "scenario", listBytes);
    for (int i = 0; i < scenario.objects().size(); ++i)
        write("objectlist", QStringLiteral("object%1").arg(i),
              stringToBytes(ServerProtocol::objectListText({ scenario.objects().at(i) })));

    QByteArray bytesInput(1, char(32));
    write("bytes", "key_and_modbus", bytesInput + key + modbusRequest);
    write("bytes", "key_and_list", bytesInput + key + listBytes.left(200));

    // The file a controller writes after two servers were added.
    QTemporaryDir workDir;
    QDir::setCurrent(workDir.path());
    {
        MainCode controller(nullptr);
        controller.setTcpPortInPO(5020);
        controller.pslot_add_server(QStringLiteral("Центральный"), QStringLiteral("127.0.0.1"), QStringLiteral("8765"));
        controller.pslot_add_server(QStringLiteral("Резервный"), QStringLiteral("server.example"), QStringLiteral("8766"));
    }
    QFile saved(QStringLiteral("config/Servers"));
    if (!saved.open(QIODevice::ReadOnly))
        return 1;
    write("config", "saved", saved.readAll());
    return 0;
}
