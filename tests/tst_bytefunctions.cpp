/*
 * Checks the byte helpers of bytefunctions.h through QtTest data-driven pairs: each _data slot
 * builds named rows, and the matching slot fetches the columns and compares the library result
 * with the row's expected value. For modPowBytes the expected blocks also come from independent
 * helpers in the anonymous namespace, stepByStep or stepByStepWithCycle for the value and block4
 * for its bytes, not from tables alone. The string conversions are checked as round trips as well,
 * and generateKey over hundreds of calls. QTEST_APPLESS_MAIN runs the slots without creating an
 * application object.
 */
#include <QtTest>

#include <QSet>
#include <QVector>

#include "bytefunctions.h"

// The seven byte functions of the server protocol, one
// data-driven table per function with worked examples, plus
// modPowBytes against the step-by-step definition.
class tst_ByteFunctions : public QObject
{
    Q_OBJECT

private slots:
    void xorBytes_data();
    void xorBytes();
    void xorBytesTwiceGivesDataBack_data();
    void xorBytesTwiceGivesDataBack();
    void xorBytesMatchesByteByByte_data();
    void xorBytesMatchesByteByByte();

    void modPowBytes_data();
    void modPowBytes();
    void modPowBytesMatchesStepByStep_data();
    void modPowBytesMatchesStepByStep();
    void modPowBytesNegativeExponentsMatchStepByStep_data();
    void modPowBytesNegativeExponentsMatchStepByStep();
    void modPowBytesKeySizedInput();

    void bytesToString_data();
    void bytesToString();
    void stringToBytes_data();
    void stringToBytes();
    void stringToUtf16Bytes_data();
    void stringToUtf16Bytes();
    void utf16BytesToString_data();
    void utf16BytesToString();

    void roundTripBytesThroughString_data();
    void roundTripBytesThroughString();
    void roundTripStringThroughUtf16_data();
    void roundTripStringThroughUtf16();

    void generateKeyBytesBelow128();
    void generateKeyTwoKeysDiffer();
};

namespace {

// Stores the low eight bits of each value, so bytes up to 0xFF can be written as plain int
// literals.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

QByteArray sequence(int length, int start = 0)
{
    QByteArray result;
    for (int i = 0; i < length; ++i)
        result.append(static_cast<char>((start + i) & 0xFF));
    return result;
}

// The step-by-step definition: v = 1, then `count` times
// v = (v * x) mod modulus, in 64-bit arithmetic.
quint64 stepByStep(quint8 x, quint32 count, quint32 modulus)
{
    // v stays at most 2^32 - 1, so v * x stays below 2^40 and cannot overflow 64 bits. Callers
    // never pass modulus 0, which would divide by zero; a count of 0 returns 1.
    quint64 v = 1;
    for (quint32 i = 0; i < count; ++i)
        v = (v * x) % modulus;
    return v;
}

// The same definition, still step by step, but noticing when the sequence
// of values repeats (it must within `modulus` steps) so that counts near
// 2^32 stay cheap for small moduli: the value after `count` steps is read
// off the cycle that the steps have walked into.
quint64 stepByStepWithCycle(quint8 x, quint32 count, quint32 modulus)
{
    // Both containers grow by one entry per step until a value repeats, so they hold at most
    // modulus entries.
    QHash<quint64, quint64> firstSeen; // value -> step after which it was seen
    QVector<quint64> values;           // values[i] = value after i + 1 steps
    quint64 v = 1;
    for (quint64 step = 1; step <= count; ++step) {
        v = (v * x) % modulus;
        const auto it = firstSeen.constFind(v);
        if (it != firstSeen.constEnd()) {
            const quint64 start = it.value();    // first step with this value
            const quint64 period = step - start;
            // Values from step start on repeat every period steps, so the value after count steps
            // is the one after step start + (count - start) mod period, which is below step and
            // already stored. For x = 99 and modulus 100 the values run 99, 1, 99, giving start 1
            // and period 2; for count 2^32 - 1 the index is 1, so the result is values[0] = 99.
            const quint64 index = start + (quint64(count) - start) % period;
            return values.at(int(index - 1));
        }
        firstSeen.insert(v, step);
        values.append(v);
    }
    // Reached only when count steps pass without a repeat; a count of 0 returns 1.
    return v;
}

// For v = 343 = 0x157 the shifts give 0x000, 0x001, 0x015 and 0x157, masked to 00 01 15 57; bits
// 20 and above never reach any byte.
QByteArray block4(quint64 v)
{
    // Shifts 12, 8, 4, 0: the four bytes overlap by four bits.
    return bytes({int((v >> 12) & 0xFF), int((v >> 8) & 0xFF), int((v >> 4) & 0xFF), int(v & 0xFF)});
}

} // namespace

void tst_ByteFunctions::xorBytes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // Data byte i is XORed with key byte i modulo the key length and the output is as long as the
    // data, except that an empty key gives an empty result whatever the data.
    QTest::newRow("empty data") << QByteArray() << sequence(32) << QByteArray();
    QTest::newRow("empty key leaves nothing, not the data")
        << QByteArrayLiteral("abc") << QByteArray() << QByteArray();
    QTest::newRow("both empty") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("one byte") << bytes({0x0F}) << bytes({0xF0}) << bytes({0xFF});
    QTest::newRow("key longer than data") << bytes({1, 2}) << bytes({3, 3, 3, 3}) << bytes({2, 1});
    QTest::newRow("short key repeats") << bytes({0, 0, 0, 0, 0}) << bytes({1, 2})
                                       << bytes({1, 2, 1, 2, 1});
    // 0x80 ^ 0xFF = 0x7F, 0xFF ^ 0xFF = 0 and 0x7F ^ 0xFF = 0x80: bytes with the top bit set
    // behave like any other.
    QTest::newRow("high bytes") << bytes({0x80, 0xFF, 0x7F}) << bytes({0xFF}) << bytes({0x7F, 0x00, 0x80});

    // 33 bytes under a 32-byte key: byte 32 uses key byte 0 again.
    QByteArray key = sequence(32, 1); // 1..32
    // XOR with zero bytes reproduces the key, so the expected output is key bytes 1 to 32 followed
    // by byte 1 again.
    QByteArray zeros(33, '\0');
    QByteArray expected = key;
    expected.append(key.at(0));
    QTest::newRow("wrap-around at key byte 32") << zeros << key << expected;

    QByteArray data = sequence(33, 100);
    QByteArray expected2(33, '\0');
    for (int i = 0; i < 33; ++i)
        expected2[i] = char(data.at(i) ^ key.at(i % 32));
    QTest::newRow("33 bytes, 32-byte key") << data << key << expected2;
}

void tst_ByteFunctions::xorBytes()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    QCOMPARE(::xorBytes(data, key), expected);
}

void tst_ByteFunctions::xorBytesTwiceGivesDataBack_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("key");

    // XOR is its own inverse, so applying the same key twice must restore every byte value,
    // whatever the key length.
    QTest::newRow("all byte values, 32-byte key") << sequence(256) << sequence(32, 7);
    QTest::newRow("long data, 1-byte key") << sequence(1000, 3) << bytes({0x55});
    QTest::newRow("text") << QByteArrayLiteral("blbbxVcamapks") << sequence(32, 90);
}

void tst_ByteFunctions::xorBytesTwiceGivesDataBack()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, key);
    QCOMPARE(::xorBytes(::xorBytes(data, key), key), data);
}

void tst_ByteFunctions::xorBytesMatchesByteByByte_data()
{
    QTest::addColumn<int>("keySize");
    QTest::addColumn<int>("dataSize");

    // Key sizes around the eight-byte words and the 64-byte pattern the
    // key is repeated into; data sizes around words and whole patterns.
    for (int keySize : {1, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100}) {
        for (int dataSize : {1, 7, 8, 9, 63, 64, 65, 127, 129, 1000}) {
            QTest::addRow("key %d, data %d", keySize, dataSize) << keySize << dataSize;
        }
    }
}

// Word-wise enciphering gives the byte-by-byte result for every key and
// data length, and the overload that reuses its argument's buffer leaves
// other holders of that buffer untouched.
void tst_ByteFunctions::xorBytesMatchesByteByByte()
{
    QFETCH(int, keySize);
    QFETCH(int, dataSize);
    const QByteArray key = sequence(keySize, 200);
    const QByteArray data = sequence(dataSize, 17);
    QByteArray expected(dataSize, '\0');
    for (int i = 0; i < dataSize; ++i)
        expected[i] = char(data.at(i) ^ key.at(i % keySize));

    QCOMPARE(::xorBytes(data, key), expected);
    // Copying data into shared makes the two hold one implicitly shared buffer, so the moved-in
    // argument is not its only holder; the next comparisons check the result and that data still
    // has its original bytes.
    QByteArray shared = data;
    QCOMPARE(::xorBytes(std::move(shared), key), expected);
    QCOMPARE(data, sequence(dataSize, 17));
    QCOMPARE(::xorBytes(sequence(dataSize, 17), key), expected);
}

void tst_ByteFunctions::modPowBytes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("exponent");
    QTest::addColumn<quint32>("modulus");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QByteArray>("expected");

    // Each input byte becomes one block of blockSize bytes holding its step-by-step value; with
    // block size 4 the value 343 = 0x157 goes through block4's shifts to 00 01 15 57.
    QTest::newRow("7^3 mod 1000 = 343 = 0x157")
        << bytes({7}) << 3 << quint32(1000) << 4 << bytes({0x00, 0x01, 0x15, 0x57});
    QTest::newRow("10^3 mod 1000 = 0") << bytes({10}) << 3 << quint32(1000) << 4 << bytes({0, 0, 0, 0});
    // Blocks follow the input order, one per byte, so two bytes give eight bytes.
    QTest::newRow("7 and 10 in input order") << bytes({7, 10}) << 3 << quint32(1000) << 4
                                             << bytes({0x00, 0x01, 0x15, 0x57, 0, 0, 0, 0});
    QTest::newRow("v = 5") << bytes({5}) << 1 << quint32(1000) << 4 << bytes({0, 0, 0, 5});
    // 127^2 = 16129, which is 0x345 modulo 15292: v = 0x345.
    QTest::newRow("v = 0x345 overlaps") << bytes({127}) << 2 << quint32(15292) << 4
                                        << bytes({0x00, 0x03, 0x34, 0x45});
    QTest::newRow("v = 0x45") << bytes({0x45}) << 1 << quint32(0x100000) << 4
                              << bytes({0x00, 0x00, 0x04, 0x45});
    // 3^7 = 2187 = 0x88B: shifts 8 and 4 give 0x08 and 0x88, and the low byte is 0x8B.
    QTest::newRow("3^7 = 0x88B") << bytes({3}) << 7 << quint32(1000000) << 4
                                 << bytes({0x00, 0x08, 0x88, 0x8B});
    // 127^3 = 2048383 = 0x1F417F: bit 20 is not carried (shift 12 gives 0x1F4 -> 0xF4).
    QTest::newRow("bits 20 and above dropped") << bytes({127}) << 3 << quint32(0xFFFFFFFF) << 4
                                               << bytes({0xF4, 0x41, 0x17, 0x7F});
    // Any value modulo 1 is 0, so each of the three bytes gives four zero bytes, as does the
    // negative exponent in the next row.
    QTest::newRow("modulus 1 gives zero blocks") << bytes({1, 2, 127}) << 65537 << quint32(1) << 4
                                                 << QByteArray(12, '\0');
    QTest::newRow("modulus 1, exponent -1") << bytes({5}) << -1 << quint32(1) << 4 << QByteArray(4, '\0');
    // Each of these degenerate arguments, exponent 0, modulus 0, empty data or a block size of 0
    // or below, yields an empty array with no blocks at all.
    QTest::newRow("exponent 0 gives empty") << bytes({7}) << 0 << quint32(1000) << 4 << QByteArray();
    QTest::newRow("modulus 0 gives empty") << bytes({7}) << 3 << quint32(0) << 4 << QByteArray();
    QTest::newRow("empty data gives empty") << QByteArray() << 3 << quint32(1000) << 4 << QByteArray();
    QTest::newRow("block size 0 gives empty") << bytes({7}) << 3 << quint32(1000) << 0 << QByteArray();
    QTest::newRow("negative block size gives empty") << bytes({7}) << 3 << quint32(1000) << -4
                                                     << QByteArray();
    QTest::newRow("block size 1: low byte") << bytes({7}) << 3 << quint32(1000) << 1 << bytes({0x57});
    // 343 >> 2 = 85 = 0x55, then the low byte 0x57.
    QTest::newRow("block size 2: shifts 2 and 0") << bytes({7}) << 3 << quint32(1000) << 2
                                                  << bytes({0x55, 0x57});
    QTest::newRow("0^n is 0") << bytes({0}) << 5 << quint32(1000) << 4 << bytes({0, 0, 0, 0});
    // Exponent -1 counts 2^32 - 1 steps, and 1 stays 1 under every step.
    QTest::newRow("1^-1 is 1") << bytes({1}) << -1 << quint32(1000) << 4 << bytes({0, 0, 0, 1});
    // The count 2^32 - 1 is odd and 99 is -1 modulo 100, so the value is 99.
    QTest::newRow("byte equal to modulus - 1, exponent -1")
        << bytes({99}) << -1 << quint32(100) << 4 << bytes({0, 0, 0x06, 0x63});
    // x >= modulus: the first step already reduces.
    QTest::newRow("byte above modulus") << bytes({100}) << 1 << quint32(7) << 4 << bytes({0, 0, 0, 2});
}

void tst_ByteFunctions::modPowBytes()
{
    QFETCH(QByteArray, data);
    QFETCH(int, exponent);
    QFETCH(quint32, modulus);
    QFETCH(int, blockSize);
    QFETCH(QByteArray, expected);
    QCOMPARE(::modPowBytes(data, exponent, modulus, blockSize), expected);
}

// Positive exponents, small and large, against the plain loop of the
// definition (the loop stays cheap up to a few million steps).
void tst_ByteFunctions::modPowBytesMatchesStepByStep_data()
{
    QTest::addColumn<int>("exponent");
    QTest::addColumn<quint32>("modulus");

    // Eleven exponents times eleven moduli give 121 rows; with moduli up to 0xFFFFFFFF the value
    // can use all 32 bits, of which block4 keeps only the low twenty.
    const QVector<int> exponents{1, 2, 3, 5, 16, 17, 255, 256, 65537, 1000003, 4194305};
    const QVector<quint32> moduli{1, 2, 3, 97, 1000, 65536, 1022117, 1048573, 0x7FFFFFFF, 0xFFFFFFFB,
                                  0xFFFFFFFF};
    for (int e : exponents) {
        for (quint32 m : moduli) {
            QTest::addRow("e=%d m=%u", e, m) << e << m;
        }
    }
}

void tst_ByteFunctions::modPowBytesMatchesStepByStep()
{
    QFETCH(int, exponent);
    QFETCH(quint32, modulus);

    // A spread of byte values, including the edges of the key range.
    const QByteArray input = bytes({0, 1, 2, 3, 7, 10, 64, 100, 126, 127});
    const QByteArray result = ::modPowBytes(input, exponent, modulus, 4);
    QCOMPARE(result.size(), input.size() * 4);
    // Block i is compared with the reference value for input byte i passed through block4, so both
    // sides drop the same high bits.
    for (int i = 0; i < input.size(); ++i) {
        const quint8 x = quint8(input.at(i));
        const quint64 v = stepByStep(x, quint32(exponent), modulus);
        QCOMPARE(result.mid(i * 4, 4), block4(v));
    }
}

// Negative exponents stand for 2^32 + exponent steps. With small moduli the
// step-by-step loop can follow the cycle its values walk into.
void tst_ByteFunctions::modPowBytesNegativeExponentsMatchStepByStep_data()
{
    QTest::addColumn<int>("exponent");
    QTest::addColumn<quint32>("modulus");

    // INT_MIN and INT_MIN + 1 stand for 2^31 and 2^31 + 1 steps, far too many for the plain loop,
    // so the cycle-following reference is used.
    const QVector<int> exponents{-1, -2, -3, -7, -1000, -65537, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::min() + 1};
    // Small moduli keep the cycle, and so the reference's tables, at most modulus entries long.
    const QVector<quint32> moduli{1, 2, 3, 10, 97, 1000, 4096, 65521};
    for (int e : exponents) {
        for (quint32 m : moduli) {
            QTest::addRow("e=%d m=%u", e, m) << e << m;
        }
    }
    // A modulus near 2^20, as the key exchange uses (the cycle is longer).
    QTest::addRow("e=-1 m=1022117") << -1 << quint32(1022117);
    QTest::addRow("e=-65537 m=1048573") << -65537 << quint32(1048573);
}

void tst_ByteFunctions::modPowBytesNegativeExponentsMatchStepByStep()
{
    QFETCH(int, exponent);
    QFETCH(quint32, modulus);

    const QByteArray input = bytes({0, 1, 2, 3, 5, 10, 64, 99, 127});
    const QByteArray result = ::modPowBytes(input, exponent, modulus, 4);
    QCOMPARE(result.size(), input.size() * 4);
    for (int i = 0; i < input.size(); ++i) {
        const quint8 x = quint8(input.at(i));
        // The quint32 cast turns the negative exponent into 2^32 + exponent, so -1 becomes
        // 4294967295 steps.
        const quint64 v = stepByStepWithCycle(x, quint32(exponent), modulus);
        QCOMPARE(result.mid(i * 4, 4), block4(v));
    }
}

// A session key: 32 bytes in, 128 bytes out, one block per key byte.
void tst_ByteFunctions::modPowBytesKeySizedInput()
{
    // Each block depends only on its own key byte: block i of the whole result equals the result
    // for byte i alone, and 32 bytes give 4 * 32 = 128.
    const QByteArray key = sequence(32, 90);
    const QByteArray result = ::modPowBytes(key, 65537, 1022117u, 4);
    QCOMPARE(result.size(), 128);
    for (int i = 0; i < key.size(); ++i)
        QCOMPARE(result.mid(i * 4, 4), ::modPowBytes(key.mid(i, 1), 65537, 1022117u, 4));
}

void tst_ByteFunctions::bytesToString_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << QByteArrayLiteral("ok") << QStringLiteral("ok");
    QTest::newRow("zero byte") << bytes({0}) << QString(QChar(0));
    // Each byte becomes one QChar holding its unsigned value, so 0xE9 maps to U+00E9 and the
    // length is kept, as the test's size check asserts.
    QTest::newRow("high bytes read unsigned") << bytes({0x80, 0xE9, 0xFF})
                                              << QString(QChar(0x80)) + QChar(0xE9) + QChar(0xFF);
}

void tst_ByteFunctions::bytesToString()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    const QString result = ::bytesToString(input);
    QCOMPARE(result.size(), input.size());
    QCOMPARE(result, expected);
}

void tst_ByteFunctions::stringToBytes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ascii") << QStringLiteral("ok") << QByteArrayLiteral("ok");
    QTest::newRow("latin-1 range") << QString(QChar(0xE9)) + QChar(0xFF) + QChar(0)
                                   << bytes({0xE9, 0xFF, 0x00});
    // Only the low byte of each UTF-16 unit is kept: U+0416 gives 0x16, and the Cyrillic letters
    // U+041E and U+043A give 0x1E and 0x3A.
    QTest::newRow("above U+00FF loses its high byte") << QString(QChar(0x0416)) << bytes({0x16});
    QTest::newRow("Cyrillic word") << QStringLiteral("Ок") << bytes({0x1E, 0x3A});
}

void tst_ByteFunctions::stringToBytes()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(::stringToBytes(input), expected);
}

void tst_ByteFunctions::stringToUtf16Bytes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ascii, high byte first") << QStringLiteral("ok") << bytes({0, 'o', 0, 'k'});
    // Each UTF-16 unit is written high byte first; the three letters are U+041D, U+0435 and
    // U+0442.
    QTest::newRow("Cyrillic") << QStringLiteral("Нет") << bytes({0x04, 0x1D, 0x04, 0x35, 0x04, 0x42});
    QTest::newRow("three characters give six bytes") << QStringLiteral("abc")
                                                     << bytes({0, 'a', 0, 'b', 0, 'c'});
    // U+1F600 is held as the units D83D and DE00, and each unit is written as it stands, without
    // decoding to the code point.
    QTest::newRow("surrogate halves as they stand")
        << QString::fromUcs4(U"\U0001F600") << bytes({0xD8, 0x3D, 0xDE, 0x00});
}

void tst_ByteFunctions::stringToUtf16Bytes()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(::stringToUtf16Bytes(input), expected);
}

void tst_ByteFunctions::utf16BytesToString_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << QString();
    // Bytes are read in pairs, high byte first; a trailing odd byte is dropped, so one byte alone
    // gives an empty string.
    QTest::newRow("single byte gives empty") << bytes({0x41}) << QString();
    QTest::newRow("04 1D 00: odd byte ignored") << bytes({0x04, 0x1D, 0x00}) << QString(QChar(0x041D));
    QTest::newRow("00 E9") << bytes({0x00, 0xE9}) << QString(QChar(0x00E9));
    QTest::newRow("ok") << bytes({0, 'o', 0, 'k'}) << QStringLiteral("ok");
    QTest::newRow("high byte read unsigned") << bytes({0xFF, 0xFE}) << QString(QChar(0xFFFE));
}

void tst_ByteFunctions::utf16BytesToString()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QCOMPARE(::utf16BytesToString(input), expected);
}

void tst_ByteFunctions::roundTripBytesThroughString_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("empty") << QByteArray();
    // Every byte maps to a character from U+0000 to U+00FF whose low byte is that byte, so
    // bytesToString then stringToBytes restores all 256 values in either order.
    QTest::newRow("all 256 byte values") << sequence(256);
    QTest::newRow("reversed values") << [] {
        QByteArray b = sequence(256);
        std::reverse(b.begin(), b.end());
        return b;
    }();
}

void tst_ByteFunctions::roundTripBytesThroughString()
{
    QFETCH(QByteArray, input);
    QCOMPARE(::stringToBytes(::bytesToString(input)), input);
}

void tst_ByteFunctions::roundTripStringThroughUtf16_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("blbbxVcamapks");
    QTest::newRow("Cyrillic") << QStringLiteral("Объект № 1 «Подстанция»");
    QTest::newRow("surrogate pair") << QString::fromUcs4(U"a\U0001F600b");
    // A lone surrogate half must come back unchanged, so the conversion works on code units, not
    // code points.
    QTest::newRow("lone surrogate half") << QString(QChar(0xD800));
    QString all;
    // Every seventh unit from 0 to 0xFFFF, 9363 of them, including units in the surrogate range.
    for (int u = 0; u < 0x10000; u += 7)
        all.append(QChar(ushort(u)));
    QTest::newRow("spread of units") << all;
}

void tst_ByteFunctions::roundTripStringThroughUtf16()
{
    QFETCH(QString, input);
    const QByteArray utf16 = ::stringToUtf16Bytes(input);
    QCOMPARE(utf16.size(), input.size() * 2);
    QCOMPARE(::utf16BytesToString(utf16), input);
}

void tst_ByteFunctions::generateKeyBytesBelow128()
{
    // 200 keys of 32 bytes each; every byte must be below 128, and a failure prints the offending
    // value.
    for (int round = 0; round < 200; ++round) {
        const QByteArray key = ::generateKey();
        QCOMPARE(key.size(), 32);
        for (char c : key)
            QVERIFY2(quint8(c) < 128, qPrintable(QString::number(quint8(c))));
    }
}

// Keys made at once (well within one second) are independent draws.
void tst_ByteFunctions::generateKeyTwoKeysDiffer()
{
    const QByteArray first = ::generateKey();
    const QByteArray second = ::generateKey();
    QVERIFY(first != second);

    QSet<QByteArray> keys;
    for (int i = 0; i < 100; ++i)
        keys.insert(::generateKey());
    QCOMPARE(keys.size(), 100);

    // Every value 0..127 turns up over many keys, and none above.
    QSet<int> seen;
    // 200 keys give 6400 bytes spread over 128 possible values, so every value is expected to
    // appear at least once.
    for (int i = 0; i < 200; ++i) {
        for (char c : ::generateKey())
            seen.insert(quint8(c));
    }
    QCOMPARE(seen.size(), 128);
}

QTEST_APPLESS_MAIN(tst_ByteFunctions)
#include "tst_bytefunctions.moc"
