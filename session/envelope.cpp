#include "envelope.h"

#include "bytefunctions.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QtEndian>
#include <QtAlgorithms>

#include <array>
#include <cstring>

namespace {

// The indented layout of a two-member envelope; "data" sorts before "op".
const char Head[] = "{\n    \"data\": \"";
const char Middle[] = "\",\n    \"op\": \"";
const char Tail[] = "\"\n}\n";

template <int N>
constexpr int length(const char (&)[N])
{
    return N - 1;
}

// How the JSON writer spells one character U+0000..U+00FF inside a string:
// at most six bytes, kept in eight so that one store writes them all.
struct Spelling
{
    char text[8];
    int size;
};

// Taken from QJsonDocument itself, so the one-pass writer cannot drift from
// the bytes the general way produces.
const std::array<Spelling, 256> &spellings()
{
    static const std::array<Spelling, 256> table = [] {
        std::array<Spelling, 256> result{};
        for (int value = 0; value < 256; ++value) {
            const QByteArray json = Envelope::encode(QString(), QString(QChar(ushort(value))));
            const int from = length(Head);
            const int size = json.indexOf(Middle, from) - from;
            Q_ASSERT(size > 0 && size <= 6);
            std::memcpy(result[value].text, json.constData() + from, size_t(size));
            result[value].size = size;
        }
        return result;
    }();
    return table;
}

bool isPlainAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// The value of each hex digit, -1 for any other byte.
const std::array<qint8, 256> &hexValues()
{
    static const std::array<qint8, 256> table = [] {
        std::array<qint8, 256> result;
        result.fill(-1);
        for (int digit = 0; digit < 10; ++digit)
            result[size_t('0' + digit)] = qint8(digit);
        for (int digit = 0; digit < 6; ++digit) {
            result[size_t('a' + digit)] = qint8(10 + digit);
            result[size_t('A' + digit)] = qint8(10 + digit);
        }
        return result;
    }();
    return table;
}

constexpr quint64 EveryByte(quint64 value)
{
    return value * 0x0101010101010101ull;
}

// Marks (bit 7 of the byte) the bytes among eight string characters, read
// little-endian, that do not stand for themselves: below 0x20, 0x80 and
// above, '"' and '\\'. A borrow may also mark bytes after the first marked
// one, so only the first mark is exact, and it is the only one the reader
// uses.
quint64 notPlain(quint64 word)
{
    const quint64 control = (word - EveryByte(0x20)) & ~word;
    const quint64 quote = word ^ EveryByte('"');
    const quint64 backslash = word ^ EveryByte('\\');
    const quint64 isQuote = (quote - EveryByte(0x01)) & ~quote;
    const quint64 isBackslash = (backslash - EveryByte(0x01)) & ~backslash;
    return (word | control | isQuote | isBackslash) & EveryByte(0x80);
}

} // namespace

namespace Envelope {

QByteArray encode(const QString &op, const QString &data)
{
    QJsonObject object;
    object.insert(QStringLiteral("op"), op);
    object.insert(QStringLiteral("data"), data);
    return QJsonDocument(object).toJson();
}

QJsonObject decode(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QString operation(const QJsonObject &message)
{
    return message.value(QLatin1String("op")).toString();
}

QString data(const QJsonObject &message)
{
    return message.value(QLatin1String("data")).toString();
}

bool isAnswer(const QString &op)
{
    return op.endsWith(QLatin1String("_answer"), Qt::CaseSensitive);
}

QString answerText(const QJsonObject &message, const QByteArray &key)
{
    return utf16BytesToString(xorBytes(stringToBytes(data(message)), key));
}

QByteArray transferBytes(const QJsonObject &message, const QByteArray &key)
{
    return xorBytes(stringToBytes(data(message)), key);
}

QString encipheredData(const QByteArray &payload, const QByteArray &key)
{
    return bytesToString(xorBytes(payload, key));
}

QByteArray encodeEnciphered(const QString &op, const QByteArray &payload, const QByteArray &key)
{
    if (!isPlainAscii(op))
        return encode(op, encipheredData(payload, key));

    const std::array<Spelling, 256> &table = spellings();
    const QByteArray opBytes = op.toLatin1();
    const int dataSize = key.isEmpty() ? 0 : payload.size();
    // Each spelling is stored with eight bytes; the slack keeps the last
    // store inside the buffer.
    QByteArray out(length(Head) + 6 * dataSize + 2 + length(Middle) + opBytes.size() + length(Tail),
                   Qt::Uninitialized);
    char *write = out.data();
    std::memcpy(write, Head, size_t(length(Head)));
    write += length(Head);

    const uchar *data = reinterpret_cast<const uchar *>(payload.constData());
    const uchar *keyBytes = reinterpret_cast<const uchar *>(key.constData());
    const int keySize = key.size();
    // Key-sized blocks, so the key index needs no wrap test per byte.
    for (int block = 0; block < dataSize; block += keySize) {
        const int count = qMin(keySize, dataSize - block);
        const uchar *in = data + block;
        for (int k = 0; k < count; ++k) {
            const Spelling &spelling = table[in[k] ^ keyBytes[k]];
            std::memcpy(write, spelling.text, sizeof spelling.text);
            write += spelling.size;
        }
    }

    std::memcpy(write, Middle, size_t(length(Middle)));
    write += length(Middle);
    std::memcpy(write, opBytes.constData(), size_t(opBytes.size()));
    write += opBytes.size();
    std::memcpy(write, Tail, size_t(length(Tail)));
    write += length(Tail);
    out.truncate(int(write - out.constData()));
    return out;
}

bool decodeStandard(const QByteArray &message, QString *op, QByteArray *data)
{
    if (!message.startsWith(Head) || !message.endsWith(Tail))
        return false;

    // The name is the last string: plain ASCII between the middle part and
    // the tail.
    const int nameEnd = message.size() - length(Tail);
    int nameStart = nameEnd;
    while (nameStart > 0) {
        const char c = message.at(nameStart - 1);
        if (c == '"' || c == '\\' || uchar(c) < 0x20 || uchar(c) > 0x7E)
            break;
        --nameStart;
    }
    const int bodyEnd = nameStart - length(Middle);
    if (bodyEnd < length(Head) || std::memcmp(message.constData() + bodyEnd, Middle, size_t(length(Middle))) != 0)
        return false;

    const uchar *read = reinterpret_cast<const uchar *>(message.constData()) + length(Head);
    const uchar *end = reinterpret_cast<const uchar *>(message.constData()) + bodyEnd;
    QByteArray out(int(end - read), Qt::Uninitialized);
    uchar *write = reinterpret_cast<uchar *>(out.data());
    const std::array<qint8, 256> &hex = hexValues();
    while (read < end) {
        // Characters that stand for themselves go over eight at a time. The
        // output never runs ahead of the input, so eight bytes fit.
        if (end - read >= 8) {
            const quint64 word = qFromLittleEndian<quint64>(read);
            std::memcpy(write, read, 8);
            const quint64 stops = notPlain(word);
            if (stops == 0) {
                read += 8;
                write += 8;
                continue;
            }
            const int plain = int(qCountTrailingZeroBits(stops) / 8);
            read += plain;
            write += plain;
        }
        const uchar c = *read++;
        if (c == '\\') {
            if (read == end)
                return false;
            switch (*read++) {
            case '"': *write++ = '"'; break;
            case '\\': *write++ = '\\'; break;
            case '/': *write++ = '/'; break;
            case 'b': *write++ = '\b'; break;
            case 'f': *write++ = '\f'; break;
            case 'n': *write++ = '\n'; break;
            case 'r': *write++ = '\r'; break;
            case 't': *write++ = '\t'; break;
            case 'u': {
                // Four hex digits of a value up to 0xFF: "00" and two more.
                if (end - read < 4 || read[0] != '0' || read[1] != '0')
                    return false;
                const int high = hex[read[2]];
                const int low = hex[read[3]];
                if (high < 0 || low < 0)
                    return false;
                *write++ = uchar(high * 16 + low);
                read += 4;
                break;
            }
            default:
                return false;
            }
        } else if (c == '"' || c < 0x20) {
            return false;
        } else if (c < 0x80) {
            *write++ = c;
        } else if ((c == 0xC2 || c == 0xC3) && read < end && (*read & 0xC0) == 0x80) {
            *write++ = uchar(((c & 0x03) << 6) | (*read++ & 0x3F));
        } else {
            return false;
        }
    }
    out.truncate(int(write - reinterpret_cast<uchar *>(out.data())));
    *op = QString::fromLatin1(message.constData() + nameStart, nameEnd - nameStart);
    *data = out;
    return true;
}

int publicNumber(const QJsonObject &message, const QString &key)
{
    return message.value(key).toString().toInt(nullptr, 10);
}

QByteArray loginDocument(const QString &login, const QByteArray &passwordHash)
{
    QJsonObject object;
    object.insert(QStringLiteral("login"), login);
    object.insert(QStringLiteral("password"), bytesToString(passwordHash));
    return QJsonDocument(object).toJson();
}

} // namespace Envelope
