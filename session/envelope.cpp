#include "envelope.h"

#include "bytefunctions.h"

#include <QJsonDocument>
#include <QJsonValue>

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

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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
    while (read < end) {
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
                if (end - read < 4)
                    return false;
                int value = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(char(read[i]));
                    if (digit < 0)
                        return false;
                    value = value * 16 + digit;
                }
                if (value > 0xFF)
                    return false;
                *write++ = uchar(value);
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
