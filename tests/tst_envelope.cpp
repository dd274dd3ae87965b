/*
 * Checks Envelope, the JSON message wrapper, from byte inputs and outputs alone. It covers
 * encoding and decoding of the indented object holding "data" and "op", the _answer suffix test,
 * XOR enciphering with a key through xorBytes, reading number strings, and the login document. The
 * anonymous-namespace helpers build byte runs and parse JSON literals. The later tests hold the
 * one-pass encodeEnciphered and decodeStandard to the general route through QJsonDocument: the
 * fast writer must produce the same bytes, and the fast reader must never read a message
 * differently.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "bytefunctions.h"
#include "envelope.h"

// The message envelope, from bytes alone.
class tst_Envelope : public QObject
{
    Q_OBJECT

private slots:
    void encodeIsIndentedObjectWithOpAndData();
    void encodeKeepsEveryByteValue();
    void decode_data();
    void decode();
    void isAnswer_data();
    void isAnswer();
    void answerText_data();
    void answerText();
    void transferBytesHasNoUtf16Step();
    void encipheredDataRestartsKeyForEveryMessage();
    void encipheredDataEmptyKeyGivesEmptyString();
    void publicNumber_data();
    void publicNumber();
    void loginDocument();
    void encodeEncipheredMatchesGeneralWay_data();
    void encodeEncipheredMatchesGeneralWay();
    void decodeStandardMatchesGeneralWay_data();
    void decodeStandardMatchesGeneralWay();
    void decodeStandardNeverDisagrees_data();
    void decodeStandardNeverDisagrees();
};

namespace {

// Bytes start, start+1, and so on, wrapped at 256: sequence(256) holds every value from 0 to 255
// once, and sequence(32, 1) is bytes 1 to 32.
QByteArray sequence(int length, int start = 0)
{
    QByteArray result;
    for (int i = 0; i < length; ++i)
        result.append(static_cast<char>((start + i) & 0xFF));
    return result;
}

QJsonObject object(const char *json)
{
    // Invalid JSON or a non-object document gives an empty QJsonObject, as fromJson(...).object()
    // does.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

void tst_Envelope::encodeIsIndentedObjectWithOpAndData()
{
    const QByteArray encoded = Envelope::encode(QStringLiteral("getListObj"), QStringLiteral("ab"));
    QJsonObject expected;
    expected.insert(QStringLiteral("op"), QStringLiteral("getListObj"));
    expected.insert(QStringLiteral("data"), QStringLiteral("ab"));
    // QJsonObject keeps its keys sorted, so data comes before op whatever the insertion order. The
    // literal below also pins the four-space indent and the trailing newline.
    QCOMPARE(encoded, QJsonDocument(expected).toJson(QJsonDocument::Indented));
    QCOMPARE(encoded, QByteArray("{\n    \"data\": \"ab\",\n    \"op\": \"getListObj\"\n}\n"));
}

void tst_Envelope::encodeKeepsEveryByteValue()
{
    // Every byte value becomes one character each, which must survive the JSON escaping of control
    // and high characters and come back unchanged.
    const QString data = bytesToString(sequence(256));
    const QByteArray encoded = Envelope::encode(QStringLiteral("transfer"), data);
    const QJsonObject decoded = Envelope::decode(encoded);
    QCOMPARE(Envelope::operation(decoded), QStringLiteral("transfer"));
    QCOMPARE(stringToBytes(Envelope::data(decoded)), sequence(256));
    // encode adds no members beyond data and op.
    QCOMPARE(decoded.keys(), QStringList({QStringLiteral("data"), QStringLiteral("op")}));
}

void tst_Envelope::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("data");

    // Anything that is not a JSON object gives an empty op and empty data. Inside an object, a
    // member that is missing or not a string reads as empty on its own, without affecting the
    // other member.
    QTest::newRow("object") << QByteArray("{\"op\":\"transfer\",\"data\":\"ab\"}") << "transfer"
                            << "ab";
    QTest::newRow("not JSON") << QByteArray("{\"op\":\"transfer\"") << "" << "";
    QTest::newRow("garbage") << QByteArray("\xff\xfe\x00", 3) << "" << "";
    QTest::newRow("empty") << QByteArray() << "" << "";
    QTest::newRow("array") << QByteArray("[{\"op\":\"transfer\"}]") << "" << "";
    QTest::newRow("number") << QByteArray("42") << "" << "";
    QTest::newRow("string") << QByteArray("\"transfer\"") << "" << "";
    QTest::newRow("no op") << QByteArray("{\"data\":\"ab\"}") << "" << "ab";
    QTest::newRow("numeric op") << QByteArray("{\"op\":5,\"data\":\"ab\"}") << "" << "ab";
    QTest::newRow("null op") << QByteArray("{\"op\":null}") << "" << "";
    QTest::newRow("object op") << QByteArray("{\"op\":{\"a\":1}}") << "" << "";
    QTest::newRow("numeric data") << QByteArray("{\"op\":\"transfer\",\"data\":12}") << "transfer"
                                  << "";
    QTest::newRow("array data") << QByteArray("{\"op\":\"transfer\",\"data\":[1]}") << "transfer"
                                << "";
}

void tst_Envelope::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, op);
    QFETCH(QString, data);
    const QJsonObject message = Envelope::decode(bytes);
    QCOMPARE(Envelope::operation(message), op);
    QCOMPARE(Envelope::data(message), data);
}

void tst_Envelope::isAnswer_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("answer");

    // Only an exact, case-sensitive _answer ending counts, and the suffix on its own is enough.
    QTest::newRow("getLogin_answer") << "getLogin_answer" << true;
    QTest::newRow("_answer alone") << "_answer" << true;
    QTest::newRow("something after") << "getLogin_answerX" << false;
    QTest::newRow("trailing space") << "getLogin_answer " << false;
    QTest::newRow("upper case") << "getLogin_ANSWER" << false;
    QTest::newRow("no underscore") << "getLoginanswer" << false;
    QTest::newRow("request") << "getLogin" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_Envelope::isAnswer()
{
    QFETCH(QString, op);
    QFETCH(bool, answer);
    QCOMPARE(Envelope::isAnswer(op), answer);
}

void tst_Envelope::answerText_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("expected");

    // Key bytes 1 to 32.
    const QByteArray key = sequence(32, 1);
    // The data holds the answer text as UTF-16 bytes XORed with the key, one character per byte;
    // answerText reverses both steps.
    QTest::newRow("ok") << bytesToString(xorBytes(stringToUtf16Bytes(QStringLiteral("ok")), key))
                        << key << "ok";
    QTest::newRow("Cyrillic refusal")
        << bytesToString(xorBytes(stringToUtf16Bytes(QStringLiteral("Неверный пароль")), key)) << key
        << QStringLiteral("Неверный пароль");
    // The extra byte cannot complete a UTF-16 unit, so it is dropped.
    QByteArray odd = xorBytes(stringToUtf16Bytes(QStringLiteral("ok")), key);
    odd.append('\x55');
    QTest::newRow("odd byte count: last byte ignored") << bytesToString(odd) << key << "ok";
    // Units above U+00FF keep only their low 8 bits.
    QString high = bytesToString(xorBytes(stringToUtf16Bytes(QStringLiteral("ok")), key));
    // A unit 0x00AB, for example, becomes 0x41AB, whose low eight bits are still 0xAB, so the
    // decoded text stays "ok".
    for (QChar &c : high)
        c = QChar(ushort(c.unicode() | 0x4100));
    QTest::newRow("units above U+00FF") << high << key << "ok";
    QTest::newRow("empty key gives empty text")
        << bytesToString(stringToUtf16Bytes(QStringLiteral("ok"))) << QByteArray() << "";
    QTest::newRow("empty data") << QString() << key << "";
}

void tst_Envelope::answerText()
{
    QFETCH(QString, data);
    QFETCH(QByteArray, key);
    QFETCH(QString, expected);
    QJsonObject message;
    message.insert(QStringLiteral("op"), QStringLiteral("x_answer"));
    message.insert(QStringLiteral("data"), data);
    // Only the data member and the key feed the result here.
    QCOMPARE(Envelope::answerText(message, key), expected);
}

void tst_Envelope::transferBytesHasNoUtf16Step()
{
    // Key bytes 40 to 71. The bytes come back exactly as they went in, with no UTF-16 pairing in
    // between, and an object with no data gives no bytes.
    const QByteArray key = sequence(32, 40);
    QJsonObject message;
    message.insert(QStringLiteral("op"), QStringLiteral("transfer"));
    message.insert(QStringLiteral("data"), bytesToString(xorBytes(sequence(256), key)));
    QCOMPARE(Envelope::transferBytes(message, key), sequence(256));
    QCOMPARE(Envelope::transferBytes(QJsonObject(), key), QByteArray());
}

void tst_Envelope::encipheredDataRestartsKeyForEveryMessage()
{
    const QByteArray key = sequence(32, 9);
    const QByteArray payload = QByteArrayLiteral("same bytes twice");
    // Equal results show that each call starts from the first key byte, rather than going on from
    // where the previous call stopped.
    QCOMPARE(Envelope::encipheredData(payload, key), Envelope::encipheredData(payload, key));
    QCOMPARE(stringToBytes(Envelope::encipheredData(payload, key)), xorBytes(payload, key));
}

void tst_Envelope::encipheredDataEmptyKeyGivesEmptyString()
{
    QCOMPARE(Envelope::encipheredData(QByteArrayLiteral("blbbxVcamapks"), QByteArray()), QString());
}

void tst_Envelope::publicNumber_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("value");

    // Only a string holding a base-10 int is read. A JSON number, null, hex, overflow past int and
    // junk all give 0, which the string "0" also gives, so 0 alone cannot tell a failure from
    // zero.
    QTest::newRow("decimal string") << QByteArray("{\"public_a\":\"65537\"}") << 65537;
    QTest::newRow("negative") << QByteArray("{\"public_a\":\"-1\"}") << -1;
    QTest::newRow("missing") << QByteArray("{}") << 0;
    QTest::newRow("JSON number") << QByteArray("{\"public_a\":65537}") << 0;
    QTest::newRow("not a number") << QByteArray("{\"public_a\":\"abc\"}") << 0;
    QTest::newRow("hex is not base 10") << QByteArray("{\"public_a\":\"0x10\"}") << 0;
    QTest::newRow("too large for int") << QByteArray("{\"public_a\":\"4294967295\"}") << 0;
    QTest::newRow("zero") << QByteArray("{\"public_a\":\"0\"}") << 0;
    QTest::newRow("null") << QByteArray("{\"public_a\":null}") << 0;
}

void tst_Envelope::publicNumber()
{
    QFETCH(QByteArray, json);
    QFETCH(int, value);
    QCOMPARE(Envelope::publicNumber(object(json.constData()), QStringLiteral("public_a")), value);
}

void tst_Envelope::loginDocument()
{
    QByteArray digest;
    // For example, i = 0 gives 5, i = 4 gives 153 (0x99), and i = 7 gives 264 & 0xFF = 8.
    for (int i = 0; i < 64; ++i)
        digest.append(char((i * 37 + 5) & 0xFF)); // control bytes and bytes >= 0x80 alike
    const QByteArray document = Envelope::loginDocument(QStringLiteral("оператор"), digest);

    QJsonObject expected;
    expected.insert(QStringLiteral("login"), QStringLiteral("оператор"));
    expected.insert(QStringLiteral("password"), bytesToString(digest));
    // Sorted keys put login before password; the startsWith check pins that order and the indent.
    QCOMPARE(document, QJsonDocument(expected).toJson(QJsonDocument::Indented));
    QVERIFY(document.startsWith("{\n    \"login\": "));

    const QJsonObject parsed = QJsonDocument::fromJson(document).object();
    QCOMPARE(parsed.value(QStringLiteral("login")).toString(), QStringLiteral("оператор"));
    // After a full parse the password still turns back into the raw digest bytes.
    QCOMPARE(stringToBytes(parsed.value(QStringLiteral("password")).toString()), digest);
}


void tst_Envelope::encodeEncipheredMatchesGeneralWay_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("key");

    QByteArray key32;
    // Masking with 0x7F keeps every key byte below 0x80: i = 0 gives 11, and i = 4 gives 159 &
    // 0x7F = 31.
    for (int i = 0; i < 32; ++i)
        key32.append(char((i * 37 + 11) & 0x7F));
    QTest::newRow("every byte value, plain key") << "transfer" << sequence(256) << key32;
    QTest::newRow("every byte value, zero key") << "transfer" << sequence(512) << QByteArray(32, '\0');
    QTest::newRow("empty payload") << "transfer" << QByteArray() << key32;
    QTest::newRow("empty key") << "transfer" << sequence(40) << QByteArray();
    // A three-byte key over a 100-byte payload of values 7 to 106.
    QTest::newRow("short key repeats") << "connectToObj" << sequence(100, 7) << QByteArray("\x01\x7f\x22", 3);
    // The op must be escaped for the quote, backslash and newline, or written as UTF-8 beyond
    // ASCII, in the same way in both ways.
    QTest::newRow("op needing escapes") << "a\"b\\c\n" << sequence(10) << key32;
    QTest::newRow("op beyond ASCII") << QStringLiteral("передача") << sequence(10) << key32;
}

// The one-pass writer gives exactly the bytes of the JSON document way, so
// the server sees no difference.
void tst_Envelope::encodeEncipheredMatchesGeneralWay()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, key);
    // The bytes are compared whole, layout and escapes included.
    QCOMPARE(Envelope::encodeEnciphered(op, payload, key),
             Envelope::encode(op, Envelope::encipheredData(payload, key)));
}

void tst_Envelope::decodeStandardMatchesGeneralWay_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("shortWay");

    // head and tail are exactly what encode writes around the data of a transfer message, so the
    // rows can splice hand-written data text into an otherwise standard message.
    const QByteArray head("{\n    \"data\": \"");
    const QByteArray tail("\",\n    \"op\": \"transfer\"\n}\n");
    QTest::newRow("every byte value as written")
        << Envelope::encodeEnciphered(QStringLiteral("transfer"), sequence(256), QByteArray(32, 'k')) << true;
    QTest::newRow("an answer") << Envelope::encode(QStringLiteral("getListObj_answer"), QStringLiteral("\u00ff\u0000"))
                               << true;
    QTest::newRow("empty data") << head + tail << true;
    QTest::newRow("empty name") << Envelope::encode(QString(), QStringLiteral("ab")) << true;
    // Lower- and upper-case hex, an escaped slash, and escaped NUL and DEL each decode to a single
    // byte the short reader accepts.
    QTest::newRow("other escapes of the same bytes")
        << head + "\\u00e9\\u00C0\\/\\u0000\\u007f" + tail << true;
    // C3 A9 and C2 80 are UTF-8 for U+00E9 and U+0080, each of which fits one byte after decoding.
    QTest::newRow("raw two-byte characters") << head + "\xc3\xa9\xc2\x80\x7f" + tail << true;
    // encode escapes the quote and the newline, so the short reader must not end the data at this
    // look-alike text.
    QTest::newRow("data that looks like the tail")
        << Envelope::encode(QStringLiteral("transfer"), QStringLiteral("\",\n    \"op\": \"x")) << true;
    // The short reader refuses anything it cannot turn into one byte per character, and any layout
    // other than data then op in encode's indentation.
    QTest::newRow("character above U+00FF escaped") << head + "\\u0416" + tail << false;
    QTest::newRow("character above U+00FF raw") << head + "\xd0\x96" + tail << false;
    QTest::newRow("raw control character") << head + "a\x01" + tail << false;
    QTest::newRow("cut escape") << head + "\\u00" + tail << false;
    QTest::newRow("unknown escape") << head + "\\x41" + tail << false;
    QTest::newRow("invalid UTF-8") << head + "\xc3" + tail << false;
    // The quote ends the data early and adds a third member named x.
    QTest::newRow("quote inside") << head + "a\",\"x\": \"" + tail << false;
    QTest::newRow("name with an escape") << Envelope::encode(QStringLiteral("a\"b"), QStringLiteral("ab")) << false;
    QTest::newRow("name beyond ASCII") << Envelope::encode(QStringLiteral("передача"), QStringLiteral("ab"))
                                       << false;
    QTest::newRow("compact layout") << QByteArray("{\"data\":\"ab\",\"op\":\"transfer\"}") << false;
    QTest::newRow("more members")
        << QByteArray("{\n    \"data\": \"\",\n    \"op\": \"getPassword\",\n    \"public_a\": \"3\"\n}\n") << false;
    QTest::newRow("no data") << QByteArray("{\n    \"op\": \"getLogin\"\n}\n") << false;
}

// Where the one-pass reader reads a message, it reads the same name and
// bytes as the JSON document way; everything else is left to that way.
void tst_Envelope::decodeStandardMatchesGeneralWay()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, shortWay);

    QString op;
    QByteArray data;
    // A refusal is only checked for, and its op and data are not compared.
    QCOMPARE(Envelope::decodeStandard(message, &op, &data), shortWay);
    if (shortWay) {
        const QJsonObject general = Envelope::decode(message);
        QCOMPARE(op, Envelope::operation(general));
        QCOMPARE(data, stringToBytes(Envelope::data(general)));
    }
}

void tst_Envelope::decodeStandardNeverDisagrees_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("shortWay");

    const QByteArray head("{\n    \"data\": \"");
    const QByteArray tail("\",\n    \"op\": \"transfer\"\n}\n");
    const QString plain = QStringLiteral("0123456789abcdefghij");
    // Every byte value as written, at every offset from an eight-byte
    // boundary, with plain characters on both sides.
    for (int value = 0; value < 256; ++value) {
        for (int offset = 0; offset < 8; ++offset) {
            // For example, value 0x41 at offset 3 gives "012A012345678".
            const QString data = plain.left(offset) + QChar(ushort(value)) + plain.left(9);
            QTest::addRow("byte %d after %d", value, offset)
                << Envelope::encode(QStringLiteral("transfer"), data) << true;
        }
    }
    // Every byte value in the other spellings a JSON writer may use: \u00XX
    // in upper case, and raw characters, each of which the general reader
    // may or may not take.
    for (int value = 0; value < 256; ++value) {
        const QByteArray upper = QByteArray("\\u00") + QByteArray::number(value, 16).rightJustified(2, '0').toUpper();
        QTest::addRow("byte %d as \\u00XX", value) << head + "abcdefg" + upper + "hi" + tail << true;
        // Values from 0x80 upward become two UTF-8 bytes; 0xE9, for example, gives C3 A9.
        const QByteArray raw = QString(QChar(ushort(value))).toUtf8();
        // Raw control characters, the quote and the backslash break the JSON string, so only the
        // other values are expected to be taken, 0x7F included.
        const bool stands = value >= 0x20 && value != '"' && value != '\\';
        QTest::addRow("byte %d raw", value) << head + "abcdefg" + raw + "hijklmnop" + tail << stands;
    }
    // A broken escape at every position around the eight-byte steps.
    for (int offset = 0; offset < 10; ++offset) {
        const QByteArray before = QByteArray("abcdefghij").left(offset);
        // Each broken form must be refused wherever it falls relative to an eight-byte step.
        QTest::addRow("lone backslash after %d", offset) << head + before + "\\" + tail << false;
        QTest::addRow("short \\u after %d", offset) << head + before + "\\u00f" + tail << false;
        QTest::addRow("\\u beyond a byte after %d", offset) << head + before + "\\u0100" + tail << false;
        QTest::addRow("\\u not hex after %d", offset) << head + before + "\\u00g0" + tail << false;
        QTest::addRow("cut UTF-8 after %d", offset) << head + before + "\xc3" + tail << false;
    }
    // Large data, every byte value many times over.
    QByteArray large;
    for (int i = 0; i < 100000; ++i)
        large.append(char((i * 7 + i / 256) & 0xFF));
    QTest::newRow("large") << Envelope::encodeEnciphered(QStringLiteral("transfer"), large, QByteArray(32, 'k'))
                           << true;
    QTest::newRow("large, nothing escaped")
        << Envelope::encodeEnciphered(QStringLiteral("transfer"), QByteArray(100000, 'a'), QByteArray(3, '\0'))
        << true;
}

// Where the one-pass reader takes a message, the general reader takes it
// too and reads the same name and bytes; where the general reader refuses a
// message, so does the one-pass reader.
void tst_Envelope::decodeStandardNeverDisagrees()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, shortWay);

    QString op;
    QByteArray data;
    // The short reader runs first and must give the row's result; the general parse then decides
    // what else is checked.
    const bool taken = Envelope::decodeStandard(message, &op, &data);
    QCOMPARE(taken, shortWay);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    // Whatever QJsonDocument refuses, the short reader must refuse too.
    if (error.error != QJsonParseError::NoError) {
        QVERIFY(!taken);
        return;
    }
    // A message the general parser takes but the short reader refuses passes without further
    // checks.
    if (taken) {
        const QJsonObject general = document.object();
        QCOMPARE(op, Envelope::operation(general));
        QCOMPARE(data, stringToBytes(Envelope::data(general)));
    }
}

QTEST_APPLESS_MAIN(tst_Envelope)
#include "tst_envelope.moc"
