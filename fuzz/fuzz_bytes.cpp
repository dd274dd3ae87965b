// The byte functions of the protocol: the round trips every message relies
// on must hold for any bytes, and the fast modular power must agree with
// the step-by-step definition.
#include <QByteArray>
#include <QString>

#include "bytefunctions.h"
#include "fuzzsupport.h"

#include <cstdint>

namespace {

QByteArray modPowStepByStep(const QByteArray &data, quint32 count, quint32 modulus, int blockSize)
{
    QByteArray result;
    for (const char byte : data) {
        quint64 v = 1;
        for (quint32 i = 0; i < count; ++i)
            v = (v * static_cast<quint8>(byte)) % modulus;
        for (int k = 0; k < blockSize; ++k)
            result.append(static_cast<char>((v >> ((blockSize - 1 - k) * blockSize)) & 0xFFu));
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialise(argc, argv);
    return 0;
}

// Layout: one byte giving the key length (0..63), the key, then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(bytes), int(size));
    const int keyLength = qMin(int(static_cast<quint8>(input.at(0)) & 0x3F), input.size() - 1);
    const QByteArray key = input.mid(1, keyLength);
    const QByteArray data = input.mid(1 + keyLength);

    const QByteArray enciphered = xorBytes(data, key);
    if (data.isEmpty() || key.isEmpty()) {
        FUZZ_CHECK(enciphered.isEmpty());
    } else {
        FUZZ_CHECK(enciphered.size() == data.size());
        FUZZ_CHECK(xorBytes(enciphered, key) == data);
    }

    const QString byteString = bytesToString(data);
    FUZZ_CHECK(byteString.size() == data.size());
    FUZZ_CHECK(stringToBytes(byteString) == data);

    // Any bytes read as UTF-16 and written back give the even part back;
    // any string written as UTF-16 and read back gives itself.
    const QString utf16 = utf16BytesToString(data);
    FUZZ_CHECK(utf16.size() == data.size() / 2);
    FUZZ_CHECK(stringToUtf16Bytes(utf16) == data.left(data.size() & ~1));
    FUZZ_CHECK(utf16BytesToString(stringToUtf16Bytes(utf16)) == utf16);

    // The key reply: session keys hold bytes below 128 and blocks of 4;
    // small exponents keep the reference loop cheap.
    if (key.size() >= 6) {
        const quint32 exponent = (static_cast<quint8>(key.at(0)) << 8 | static_cast<quint8>(key.at(1))) % 2048;
        const quint32 modulus = static_cast<quint32>(static_cast<quint8>(key.at(2))) << 16
            | static_cast<quint8>(key.at(3)) << 8 | static_cast<quint8>(key.at(4));
        const int blockSize = 1 + static_cast<quint8>(key.at(5)) % 8;
        QByteArray sessionKey = data.left(32);
        for (char &byte : sessionKey)
            byte = static_cast<char>(byte & 0x7F);
        const QByteArray fast = modPowBytes(sessionKey, int(exponent), modulus, blockSize);
        if (sessionKey.isEmpty() || exponent == 0 || modulus == 0)
            FUZZ_CHECK(fast.isEmpty());
        else
            FUZZ_CHECK(fast == modPowStepByStep(sessionKey, exponent, modulus, blockSize));
    }
    return 0;
}
