#include "rsakeypair.h"

#include <QRandomGenerator>

namespace {

constexpr quint32 ValueLimit = 1u << 20;

bool isPrime(quint32 n)
{
    if (n < 2)
        return false;
    for (quint32 d = 2; d * d <= n; ++d) {
        if (n % d == 0)
            return false;
    }
    return true;
}

// The inverse of a modulo m, or 0 when they share a factor.
quint32 inverse(quint32 a, quint32 m)
{
    qint64 r0 = m, r1 = a, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const qint64 q = r0 / r1;
        qint64 next = r0 - q * r1;
        r0 = r1;
        r1 = next;
        next = t0 - q * t1;
        t0 = t1;
        t1 = next;
    }
    if (r0 != 1)
        return 0;
    return static_cast<quint32>(t0 < 0 ? t0 + m : t0);
}

} // namespace

RsaKeyPair::RsaKeyPair(quint32 publicExponent, quint32 privateExponent, quint32 modulus)
    : mPublic(publicExponent)
    , mPrivate(privateExponent)
    , mModulus(modulus)
{
}

RsaKeyPair RsaKeyPair::generate()
{
    // Primes of 9 and 10 bits keep the product below 2^20 (at most
    // 1021 * 1019) and well above the 128 values a key byte can take.
    QRandomGenerator *random = QRandomGenerator::system();
    auto drawPrime = [random]() {
        quint32 n = 0;
        do
            n = random->bounded(300u, 1022u);
        while (!isPrime(n));
        return n;
    };
    const quint32 p = drawPrime();
    quint32 q = p;
    while (q == p)
        q = drawPrime();
    return fromPrimes(p, q);
}

RsaKeyPair RsaKeyPair::fromPrimes(quint32 p, quint32 q)
{
    Q_ASSERT(p != q && isPrime(p) && isPrime(q) && p * q < ValueLimit && p * q > 127);
    const quint32 phi = (p - 1) * (q - 1);
    // The smallest usable odd exponent from 17 up: the client may raise each
    // key byte step by step, so a small exponent keeps its work short.
    quint32 e = 17;
    while (inverse(e, phi) == 0)
        e += 2;
    return RsaKeyPair(e, inverse(e, phi), p * q);
}

QByteArray RsaKeyPair::recoverKey(const QByteArray &reply) const
{
    if (reply.size() != KeySize * BlockSize)
        return QByteArray();
    QByteArray key;
    key.reserve(KeySize);
    for (int block = 0; block < KeySize; ++block) {
        const auto byte = [&](int k) { return static_cast<quint32>(static_cast<quint8>(reply.at(block * BlockSize + k))); };
        const quint32 value = byte(0) << 12 | byte(2) << 4 | (byte(3) & 0x0F);
        // Neighbouring bytes of a block share four bits; a block whose
        // shared bits differ was not written by the client's layout.
        if (((value >> 8) & 0xFF) != byte(1) || (value & 0xFF) != byte(3) || value >= mModulus)
            return QByteArray();
        const quint32 keyByte = modPow(value, mPrivate, mModulus);
        if (keyByte > 127)
            return QByteArray();
        key.append(static_cast<char>(keyByte));
    }
    return key;
}

quint32 RsaKeyPair::modPow(quint64 base, quint32 exponent, quint32 modulus)
{
    quint64 result = 1 % modulus;
    base %= modulus;
    while (exponent != 0) {
        if (exponent & 1)
            result = result * base % modulus;
        base = base * base % modulus;
        exponent >>= 1;
    }
    return static_cast<quint32>(result);
}
