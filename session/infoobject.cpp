#include "infoobject.h"

#include "bytefunctions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

void registerInfoObjectMetaTypes()
{
    qRegisterMetaType<infoDevice>("infoDevice");
    qRegisterMetaType<infoObject>("infoObject");
    qRegisterMetaType<QVector<infoObject>>("QVector<infoObject>");
}

namespace {

infoDevice deviceFromJson(const QJsonObject &object)
{
    infoDevice device;
    device.name = object.value(QLatin1String("name")).toString();
    device.modbusRTUAddr = object.value(QLatin1String("modbusRTUAddr")).toInt();
    return device;
}

infoObject objectFromJson(const QJsonObject &object)
{
    infoObject info;
    info.modemIMEI = object.value(QLatin1String("modemIMEI")).toString();
    info.name = object.value(QLatin1String("name")).toString();
    info.state = object.value(QLatin1String("state")).toInt();
    const QJsonArray devices = object.value(QLatin1String("devices")).toArray();
    info.devices.reserve(devices.size());
    for (const QJsonValue &device : devices)
        info.devices.append(deviceFromJson(device.toObject()));
    return info;
}

} // namespace

QVector<infoObject> parseObjectListJson(const QByteArray &arrayJson)
{
    const QJsonArray array = QJsonDocument::fromJson(arrayJson).array();
    QVector<infoObject> vector;
    vector.reserve(array.size());
    for (const QJsonValue &element : array) {
        const QByteArray objectText = element.toString().toUtf8();
        vector.append(objectFromJson(QJsonDocument::fromJson(objectText).object()));
    }
    return vector;
}

QVector<infoObject> parseObjectList(const QString &answerText)
{
    return parseObjectListJson(stringToBytes(answerText));
}
