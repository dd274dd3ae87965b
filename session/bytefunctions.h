#ifndef BYTEFUNCTIONS_H
#define BYTEFUNCTIONS_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The payload cipher primitives of the server protocol.
// Free functions without state of their own; they never fail: bad or empty
// input gives an empty result.
//
// A "byte string" is a QString in which every unit U+0000..U+00FF stands for
// one byte; every "data" value on the wire is one.

// A new session key: 32 bytes, each 0..127, drawn from the operating
// system's random source (QRandomGenerator::system()). Nothing is seeded;
// two keys made at the same moment are independent.
QByteArray generateKey();

// data XOR key, the key repeating from index 0. Empty when data or key is
// empty (an empty key does not leave the data unchanged). Applying it twice
// with the same key gives the data back.
QByteArray xorBytes(const QByteArray &data, const QByteArray &key);
// The same, enciphering data's own buffer when nothing else shares it.
QByteArray xorBytes(QByteArray &&data, const QByteArray &key);

// One block of blockSize bytes per input byte x: v = x to the power of the
// exponent read as an unsigned 32-bit count (a negative exponent stands for
// 2^32 + exponent steps), modulo the modulus; byte k of the block is the low
// 8 bits of v >> ((blockSize - 1 - k) * blockSize). With block size 4 the
// shifts are 12, 8, 4 and 0, so only bits 0..19 of v reach the result.
// Empty when data is empty, blockSize <= 0, exponent == 0 or modulus == 0.
// Computed by repeated squaring: at most 64 multiplications per byte, with
// exactly the result of the step-by-step definition.
QByteArray modPowBytes(const QByteArray &data, int exponent, quint32 modulus, int blockSize);

// One QChar per byte, its code the unsigned byte value.
QString bytesToString(const QByteArray &bytes);

// One byte per UTF-16 unit: its low 8 bits (U+0416 gives 0x16).
QByteArray stringToBytes(const QString &text);

// Two bytes per UTF-16 unit, high byte first (UTF-16BE, no byte-order mark,
// surrogate halves as they stand).
QByteArray stringToUtf16Bytes(const QString &text);

// One QChar per complete pair of bytes, the first byte the high one; a last
// byte without a partner is ignored.
QString utf16BytesToString(const QByteArray &bytes);

#endif // BYTEFUNCTIONS_H
