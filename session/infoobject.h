#ifndef INFOOBJECT_H
#define INFOOBJECT_H

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>

// One device of an object, as the server lists it.
struct infoDevice
{
    QString name;          // "name" (string), empty when missing
    int modbusRTUAddr = 0; // "modbusRTUAddr" (number), 0 when missing

    bool operator==(const infoDevice &other) const
    {
        return name == other.name && modbusRTUAddr == other.modbusRTUAddr;
    }
    bool operator!=(const infoDevice &other) const { return !(*this == other); }
};

// One object (a remote site behind one modem) with its devices, as the
// server lists it. Delivered as QVector<infoObject> by
// LoginUser::signal_info_objects.
struct infoObject
{
    QString modemIMEI;           // "modemIMEI" (string), empty when missing
    QString name;                // "name" (string), empty when missing
    int state = 0;               // "state" (number), 0 when missing
    QVector<infoDevice> devices; // "devices" (array of objects), empty when missing

    bool operator==(const infoObject &other) const
    {
        return modemIMEI == other.modemIMEI && name == other.name && state == other.state
            && devices == other.devices;
    }
    bool operator!=(const infoObject &other) const { return !(*this == other); }
};

// QVector<infoObject> and QVector<infoDevice> are then known to the
// meta-type system through Qt's own QVector template declaration; do not
// declare them again.
Q_DECLARE_METATYPE(infoDevice)
Q_DECLARE_METATYPE(infoObject)

// Registers infoDevice, infoObject and QVector<infoObject> with the
// meta-type system (for queued connections, QVariant and QSignalSpy).
// Safe to call any number of times.
void registerInfoObjectMetaTypes();

// The object list of a "getListObj_answer", from its decoded answer text:
// the low 8 bits of each unit of the text are the UTF-8
// bytes of a JSON array; each element is a JSON string holding the text of
// one object. Nothing is validated: an unparsable text or a document that is
// not an array gives an empty vector, an element that yields nothing still
// gives a record with empty and zero fields.
QVector<infoObject> parseObjectList(const QString &answerText);

// Objects and devices together that a list may hold, ten times a large
// installation (10 000 objects make about 27 000); a longer list is cut
// there, so a server cannot make the client hold a row for every two bytes
// it sends.
constexpr int MaxObjectListEntries = 200000;

// The same from the UTF-8 bytes of the array text.
QVector<infoObject> parseObjectListJson(const QByteArray &arrayJson);

#endif // INFOOBJECT_H
