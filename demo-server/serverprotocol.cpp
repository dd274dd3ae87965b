/*
 * Builds and reads the server's session messages as plain byte arrays, with no socket or shared
 * state involved. The key request goes out as unenciphered JSON. Requests and answers are
 * enciphered through Envelope under the session key. The object list and the login document are
 * converted between scenario data and wire text. Only passwordRequest needs no key, so it is the
 * one message that can precede key recovery.
 */
#include "serverprotocol.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "bytefunctions.h"
#include "envelope.h"

namespace ServerProtocol {

QByteArray passwordRequest(quint32 publicExponent, quint32 modulus)
{
    QJsonObject object;
    object.insert(QStringLiteral("op"), QStringLiteral("getPassword"));
    object.insert(QStringLiteral("public_a"), QString::number(publicExponent));
    object.insert(QStringLiteral("public_b"), QString::number(modulus));
    // toJson() with no argument gives indented JSON, unlike the compact texts built below.
    return QJsonDocument(object).toJson();
}

QByteArray request(const QString &op, const QByteArray &payload, const QByteArray &key)
{
    return Envelope::encodeEnciphered(op, payload, key);
}

QByteArray answer(const QString &op, const QString &text, const QByteArray &key)
{
    // For example, op "getLogin" with text "ok" goes out as "getLogin_answer" carrying the two
    // UTF-16 units of "ok".
    return Envelope::encodeEnciphered(op + QStringLiteral("_answer"), stringToUtf16Bytes(text), key);
}

QString objectListText(const QVector<Scenario::Object> &objects)
{
    QJsonArray list;
    for (const Scenario::Object &object : objects) {
        QJsonArray devices;
        for (const Scenario::Device &device : object.devices) {
            QJsonObject entry;
            entry.insert(QStringLiteral("name"), device.name);
            entry.insert(QStringLiteral("modbusRTUAddr"), device.modbusRTUAddr);
            devices.append(entry);
        }
        QJsonObject entry;
        entry.insert(QStringLiteral("modemIMEI"), object.modemIMEI);
        entry.insert(QStringLiteral("name"), object.name);
        entry.insert(QStringLiteral("state"), object.state);
        entry.insert(QStringLiteral("devices"), devices);
        // Each array element is a JSON string that itself holds a whole JSON object, so the client
        // parses twice.
        list.append(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    }
    // A two-byte UTF-8 character such as "Д" (0xD0 0x94) becomes two units, 0x00D0 and 0x0094.
    return bytesToString(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

bool readLoginDocument(const QByteArray &document, QString *login, QByteArray *passwordDigest)
{
    // Text that is not valid JSON, or not an object, gives an empty object, so both values read as
    // undefined.
    const QJsonObject object = QJsonDocument::fromJson(document).object();
    const QJsonValue loginValue = object.value(QLatin1String("login"));
    const QJsonValue passwordValue = object.value(QLatin1String("password"));
    // The outputs are written only when both members are strings.
    if (!loginValue.isString() || !passwordValue.isString())
        return false;
    *login = loginValue.toString();
    *passwordDigest = stringToBytes(passwordValue.toString());
    return true;
}

QByteArray passwordDigest(const QString &password)
{
    // This uses Keccak_512, not Sha3_512; the two differ in padding, so the digest must match the
    // client's choice exactly.
    return QCryptographicHash::hash(stringToUtf16Bytes(password), QCryptographicHash::Keccak_512);
}

} // namespace ServerProtocol
