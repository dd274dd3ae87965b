#include "bytefunctions.h"

#include <QRandomGenerator>

#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr int KeyLength = 32;
// The shortest repeated key xorInto() works with.
constexpr int MinPatternBytes = 64;

// x to the power count, modulo modulus, for count >= 1 and modulus >= 1.
// Equal to the step-by-step definition (v = 1, then count times
// v = v * x mod modulus): every intermediate value is below 2^32, so each
// product of two of them fits in 64 bits.
quint64 powMod(quint64 x, quint32 count, quint32 modulus)
{
    const quint64 m = modulus;
    quint64 base = x % m;
    quint64 result = 1 % m;
    while (count != 0) {
        if (count & 1u)
            result = (result * base) % m;
        count >>= 1;
        if (count != 0)
            base = (base * base) % m;
    }
    return result;
}

// out = in XOR key for size bytes, key index 0 at in[0]; out may be in.
// The key is laid out repeated in a pattern of at least 64 bytes (a whole
// number of keys), so the data goes eight bytes at a time and the key index
// wraps once per pattern instead of being tested per byte.
void xorInto(char *out, const char *in, int size, const QByteArray &key)
{
    const int keySize = key.size();
    char repeated[2 * MinPatternBytes];
    const char *pattern = key.constData();
    int patternSize = keySize;
    if (keySize < MinPatternBytes) {
        patternSize = keySize * ((MinPatternBytes + keySize - 1) / keySize);
        for (int i = 0; i < patternSize; i += keySize)
            std::memcpy(repeated + i, pattern, size_t(keySize));
        pattern = repeated;
    }
    for (int block = 0; block < size; block += patternSize) {
        const int count = qMin(patternSize, size - block);
        char *to = out + block;
        const char *from = in + block;
        int i = 0;
        for (; i + 8 <= count; i += 8) {
            quint64 word;
            quint64 mask;
            std::memcpy(&word, from + i, 8);
            std::memcpy(&mask, pattern + i, 8);
            word ^= mask;
            std::memcpy(to + i, &word, 8);
        }
        for (; i < count; ++i)
            to[i] = static_cast<char>(from[i] ^ pattern[i]);
    }
}

} // namespace

QByteArray generateKey()
{
    QRandomGenerator *generator = QRandomGenerator::system();
    QByteArray key(KeyLength, Qt::Uninitialized);
    for (int i = 0; i < KeyLength; ++i)
        key[i] = static_cast<char>(generator->bounded(128u));
    return key;
}

QByteArray xorBytes(const QByteArray &data, const QByteArray &key)
{
    if (data.isEmpty() || key.isEmpty())
        return QByteArray();
    QByteArray result(data.size(), Qt::Uninitialized);
    xorInto(result.data(), data.constData(), data.size(), key);
    return result;
}

QByteArray xorBytes(QByteArray &&data, const QByteArray &key)
{
    if (data.isEmpty() || key.isEmpty())
        return QByteArray();
    QByteArray result = std::move(data);
    char *bytes = result.data();
    xorInto(bytes, bytes, result.size(), key);
    return result;
}

QByteArray modPowBytes(const QByteArray &data, int exponent, quint32 modulus, int blockSize)
{
    if (data.isEmpty() || blockSize <= 0 || exponent == 0 || modulus == 0)
        return QByteArray();

    const qint64 total = qint64(data.size()) * blockSize;
    if (total > qint64(std::numeric_limits<int>::max() - 64))
        return QByteArray(); // cannot be held; never asked for by the system

    const quint32 count = static_cast<quint32>(exponent);
    QByteArray result(static_cast<int>(total), Qt::Uninitialized);
    char *out = result.data();

    // One value per possible byte, computed at most once.
    quint64 cache[256];
    bool known[256] = {};

    for (int i = 0; i < data.size(); ++i) {
        const quint8 x = static_cast<quint8>(data.at(i));
        if (!known[x]) {
            cache[x] = powMod(x, count, modulus);
            known[x] = true;
        }
        const quint64 v = cache[x];
        for (int k = 0; k < blockSize; ++k) {
            // The shift (blockSize - 1 - k) * blockSize reaches 64 bits only
            // for block sizes above 8, which the system never uses; such
            // bytes are written as 0.
            const qint64 shift = qint64(blockSize - 1 - k) * blockSize;
            const quint64 part = shift < 64 ? (v >> shift) : 0;
            *out++ = static_cast<char>(part & 0xFFu);
        }
    }
    return result;
}

QString bytesToString(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < bytes.size(); ++i)
        out[i] = QChar(static_cast<ushort>(static_cast<uchar>(bytes.at(i))));
    return text;
}

QByteArray stringToBytes(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    const QChar *in = text.constData();
    for (int i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(in[i].unicode() & 0xFFu);
    return bytes;
}

QByteArray stringToUtf16Bytes(const QString &text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char *out = bytes.data();
    const QChar *in = text.constData();
    for (int i = 0; i < text.size(); ++i) {
        const ushort unit = in[i].unicode();
        *out++ = static_cast<char>(unit >> 8);
        *out++ = static_cast<char>(unit & 0xFFu);
    }
    return bytes;
}

QString utf16BytesToString(const QByteArray &bytes)
{
    const int count = bytes.size() / 2;
    QString text(count, Qt::Uninitialized);
    QChar *out = text.data();
    const uchar *in = reinterpret_cast<const uchar *>(bytes.constData());
    for (int i = 0; i < count; ++i)
        out[i] = QChar(static_cast<ushort>((in[2 * i] << 8) | in[2 * i + 1]));
    return text;
}
