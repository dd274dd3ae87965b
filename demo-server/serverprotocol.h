#ifndef SERVERPROTOCOL_H
#define SERVERPROTOCOL_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "scenario.h"

// The server's side of the session messages, kept apart from the socket so
// every message can be built and read from bytes alone. The envelope and the
// byte transformations are the client's own (session/), used here wherever
// the server performs the same step in the other direction.
namespace ServerProtocol {

// "getPassword" with the public exponent and modulus as decimal strings.
QByteArray passwordRequest(quint32 publicExponent, quint32 modulus);

// A request the server starts ("getLogin", "disconnectFromObj", "transfer"):
// the payload XOR-enciphered under the key, as a byte string.
QByteArray request(const QString &op, const QByteArray &payload, const QByteArray &key);

// An answer to the client's op: op + "_answer" carrying the text as UTF-16
// units high byte first, XOR-enciphered under the key.
QByteArray answer(const QString &op, const QString &text, const QByteArray &key);

// The text of a "getListObj_answer": a JSON array of strings, each the
// compact JSON text of one object with its devices, and every UTF-8 byte of
// the array text in a unit of its own (the client reads back the low byte of
// each unit).
QString objectListText(const QVector<Scenario::Object> &objects);

// Login and password digest read from the deciphered login document.
// Returns false when the document is not a JSON object with string
// "login" and "password" members.
bool readLoginDocument(const QByteArray &document, QString *login, QByteArray *passwordDigest);

// What a client sends for this password: the Keccak-512 digest of its
// UTF-16 units, high byte first.
QByteArray passwordDigest(const QString &password);

} // namespace ServerProtocol

#endif // SERVERPROTOCOL_H
