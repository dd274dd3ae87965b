/*
 * Turns the text of an object list into infoObject records. The outer JSON array is parsed first,
 * and each string element is then parsed again as one object holding its devices. Objects and
 * devices draw on one shared budget of MaxObjectListEntries. The registration function lets these
 * types travel through queued signals and QVariant.
 */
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

// At most maxDevices of the object's devices are taken.
infoObject objectFromJson(const QJsonObject &object, int maxDevices)
{
    infoObject info;
    info.modemIMEI = object.value(QLatin1String("modemIMEI")).toString();
    info.name = object.value(QLatin1String("name")).toString();
    info.state = object.value(QLatin1String("state")).toInt();
    const QJsonArray devices = object.value(QLatin1String("devices")).toArray();
    const int count = qMin(devices.size(), maxDevices);
    info.devices.reserve(count);
    for (int i = 0; i < count; ++i)
        info.devices.append(deviceFromJson(devices.at(i).toObject()));
    return info;
}

} // namespace

QVector<infoObject> parseObjectListJson(const QByteArray &arrayJson)
{
    const QJsonArray array = QJsonDocument::fromJson(arrayJson).array();
    QVector<infoObject> vector;
    vector.reserve(qMin(array.size(), MaxObjectListEntries));
    int entries = 0;
    for (const QJsonValue &element : array) {
        if (entries >= MaxObjectListEntries)
            break;
        // An element that is not a string gives "", which parses to an empty object and so a
        // record with empty and zero fields.
        const QByteArray objectText = element.toString().toUtf8();
        // The device cap is the budget left minus one for the object itself: with 10 entries used
        // of a limit of 15, at most 4 devices are taken.
        vector.append(objectFromJson(QJsonDocument::fromJson(objectText).object(),
                                     MaxObjectListEntries - entries - 1));
        // Because the devices taken never exceed the budget left minus one, entries never passes
        // the limit, and the loop stops once it reaches it.
        entries += 1 + vector.constLast().devices.size();
    }
    return vector;
}

QVector<infoObject> parseObjectList(const QString &answerText)
{
    return parseObjectListJson(stringToBytes(answerText));
}
