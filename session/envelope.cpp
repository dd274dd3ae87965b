#include "envelope.h"

#include "bytefunctions.h"

#include <QJsonDocument>
#include <QJsonValue>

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
