#ifndef ENVELOPE_H
#define ENVELOPE_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The message envelope of the server protocol,
// kept apart from the socket so it can be tested from bytes alone.
//
// Every message is one JSON object with the string members "op" (operation
// name) and "data" (a byte string, one character per byte); the server's
// "getPassword" request also carries "public_a" and "public_b".

namespace Envelope {

// The UTF-8 bytes of {"op": op, "data": data} in QJsonDocument's default
// indented form, as the client sends them in one binary frame.
QByteArray encode(const QString &op, const QString &data);

// The object of a received document; a document that is not valid JSON or
// not a JSON object gives an empty object.
QJsonObject decode(const QByteArray &bytes);

// "op" of a received object; missing or not a string gives "".
QString operation(const QJsonObject &message);

// "data" of a received object; missing or not a string gives "".
QString data(const QJsonObject &message);

// True when the name ends with "_answer" (case-sensitive, at the very end).
bool isAnswer(const QString &op);

// The answer text of an "_answer" message: "data" turned into bytes
// (low 8 bits of each unit), deciphered with xorBytes under the key and read
// as UTF-16 units, high byte first (a last odd byte is ignored).
QString answerText(const QJsonObject &message, const QByteArray &key);

// The bytes of a "transfer" request: "data" turned into bytes and
// deciphered with xorBytes under the key (no UTF-16 step).
QByteArray transferBytes(const QJsonObject &message, const QByteArray &key);

// "data" of an outgoing message: the payload XOR-enciphered under the key,
// as a byte string (empty when the key is empty).
QString encipheredData(const QByteArray &payload, const QByteArray &key);

// The same bytes as encode(op, encipheredData(payload, key)), written in one
// pass without the JSON document in between: the relay sends every chunk of
// the ПО this way.
QByteArray encodeEnciphered(const QString &op, const QByteArray &payload, const QByteArray &key);

// Reads a message laid out exactly as QJsonDocument writes an object of
// "data" and "op" (as this client and the demo server send every message):
// the operation name and the "data" bytes, one byte per character, in one
// pass. False for any other layout, member or character, which then has to
// go the general way through decode(); when true, op and data are what
// operation() and stringToBytes(data()) give for decode(message).
bool decodeStandard(const QByteArray &message, QString *op, QByteArray *data);

// "public_a" / "public_b" of a "getPassword" request: a JSON string read as
// a base-10 int (QString::toInt); missing, not a string or not a valid int
// gives 0.
int publicNumber(const QJsonObject &message, const QString &key);

// The login document {"login": login, "password": byte string of the
// digest}, serialised in QJsonDocument's default indented form (UTF-8).
QByteArray loginDocument(const QString &login, const QByteArray &passwordHash);

} // namespace Envelope

#endif // ENVELOPE_H
