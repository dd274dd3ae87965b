#ifndef RSAKEYPAIR_H
#define RSAKEYPAIR_H

#include <QByteArray>
#include <QtGlobal>

// The small RSA-style key pair with which a client hands over its session
// key. The client raises each key byte to the public exponent modulo the
// modulus and writes every value as four bytes taken at shifts 12, 8, 4 and
// 0 bits, so only values below 2^20 survive the trip: the modulus stays
// below that. It protects nothing against a determined listener; it is the
// exchange the clients speak.
class RsaKeyPair
{
public:
    static constexpr int KeySize = 32;
    static constexpr int BlockSize = 4;

    // A fresh pair from two random primes, drawn from the system generator.
    static RsaKeyPair generate();
    // A pair from given primes (p != q, p * q below 2^20 and above 127).
    static RsaKeyPair fromPrimes(quint32 p, quint32 q);

    quint32 publicExponent() const { return mPublic; }
    quint32 privateExponent() const { return mPrivate; }
    quint32 modulus() const { return mModulus; }

    // Rebuilds the session key from the client's reply. Returns an empty
    // array when the reply is malformed: not 128 bytes, blocks whose
    // overlapping bits disagree, values not below the modulus, or key bytes
    // above 127.
    QByteArray recoverKey(const QByteArray &reply) const;

    static quint32 modPow(quint64 base, quint32 exponent, quint32 modulus);

private:
    RsaKeyPair(quint32 publicExponent, quint32 privateExponent, quint32 modulus);

    quint32 mPublic;
    quint32 mPrivate;
    quint32 mModulus;
};

#endif // RSAKEYPAIR_H
