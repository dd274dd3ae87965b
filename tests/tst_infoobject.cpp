/*
 * Tests how the client turns a "getListObj_answer" object list into infoObject values, through two
 * entry points: parseObjectListJson on the raw array bytes and parseObjectList on the answer text,
 * where answerTextOf puts each byte in its own UTF-16 unit. The data rows expect the same result
 * from both: outer text that is not a JSON array gives an empty vector, while a bad element keeps
 * its place as a default infoObject. Further cases cover QVariant use, Cyrillic names carried as
 * UTF-8 bytes, units above U+00FF, and the cap of MaxObjectListEntries that objects and devices
 * share.
 */
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include "bytefunctions.h"
#include "infoobject.h"

// The object list of a "getListObj_answer", parsed from its
// answer text without a socket.
class tst_InfoObject : public QObject
{
    Q_OBJECT

private slots:
    void usableAsQVariant();
    void parse_data();
    void parse();
    void cyrillicNamesAsUtf8InsideTheArrayText();
    void answerTextKeepsOnlyLowBytes();
    void longListsAreCut_data();
    void longListsAreCut();
};

namespace {

// The answer text the server sends: every byte of the UTF-8 array text in
// its own UTF-16 unit.
QString answerTextOf(const QByteArray &arrayJson)
{
    QString text;
    // The quint8 cast keeps a byte such as 0xD0 at unit 0x00D0. A plain char may be signed, and it
    // would then widen to 0xFFD0.
    for (char c : arrayJson)
        text.append(QChar(ushort(quint8(c))));
    return text;
}

QString objectText(const QJsonObject &object)
{
    // The server's array holds strings, each of them the compact JSON text of one object, so an
    // object is turned into text before it goes into the array.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray arrayOf(const QJsonArray &array)
{
    // The default indented form adds whitespace between elements, which both parsers must accept.
    return QJsonDocument(array).toJson();
}

infoObject makeObject(const QString &imei, const QString &name, int state,
                      const QVector<infoDevice> &devices)
{
    infoObject o;
    o.modemIMEI = imei;
    o.name = name;
    o.state = state;
    o.devices = devices;
    return o;
}

infoDevice makeDevice(const QString &name, int addr)
{
    infoDevice d;
    d.name = name;
    d.modbusRTUAddr = addr;
    return d;
}

} // namespace

void tst_InfoObject::usableAsQVariant()
{
    // Registration comes before the name lookups below, which ask QMetaType for the types by their
    // names.
    registerInfoObjectMetaTypes();
    QVector<infoObject> vector{makeObject("1", "a", 1, {makeDevice("d", 3)})};
    const QVariant variant = QVariant::fromValue(vector);
    QVERIFY(variant.isValid());
    // This comparison, like the data-driven rows, relies on an operator== for infoObject and for
    // the vector.
    QCOMPARE(variant.value<QVector<infoObject>>(), vector);
    QVERIFY(QMetaType::type("QVector<infoObject>") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("infoObject") != QMetaType::UnknownType);
}

void tst_InfoObject::parse_data()
{
    QTest::addColumn<QByteArray>("arrayJson");
    QTest::addColumn<QVector<infoObject>>("expected");
    registerInfoObjectMetaTypes();

    QJsonObject full{{"modemIMEI", "356938035643809"},
                     {"name", "Подстанция 1"},
                     {"state", 1},
                     {"devices", QJsonArray{QJsonObject{{"name", "РЗА-1"}, {"modbusRTUAddr", 3}},
                                            QJsonObject{{"name", "РЗА-2"}, {"modbusRTUAddr", 17}}}}};
    QJsonObject second{{"modemIMEI", "1"}, {"name", "B"}, {"state", 2}, {"devices", QJsonArray()}};

    QTest::newRow("two objects in order")
        << arrayOf(QJsonArray{objectText(full), objectText(second)})
        << QVector<infoObject>{makeObject("356938035643809", "Подстанция 1", 1,
                                          {makeDevice("РЗА-1", 3), makeDevice("РЗА-2", 17)}),
                               makeObject("1", "B", 2, {})};
    // These rows, up to "number", give an outer text that is not a JSON array or does not parse at
    // all, and each of them yields no objects.
    QTest::newRow("empty array") << QByteArray("[]") << QVector<infoObject>();
    QTest::newRow("object instead of array")
        << QByteArray("{\"name\":\"x\"}") << QVector<infoObject>();
    QTest::newRow("invalid JSON") << QByteArray("[\"{}\"") << QVector<infoObject>();
    QTest::newRow("empty text") << QByteArray() << QVector<infoObject>();
    QTest::newRow("number") << QByteArray("7") << QVector<infoObject>();
    // An element must be a string whose text parses to a JSON object. Anything else still yields
    // one default infoObject, so the result has as many entries as the array.
    QTest::newRow("element is an object, not a string")
        << arrayOf(QJsonArray{full}) << QVector<infoObject>{infoObject()};
    QTest::newRow("element is a number") << QByteArray("[5]") << QVector<infoObject>{infoObject()};
    QTest::newRow("element is not JSON text")
        << QByteArray("[\"not json\"]") << QVector<infoObject>{infoObject()};
    QTest::newRow("element text is an array")
        << QByteArray("[\"[1,2]\"]") << QVector<infoObject>{infoObject()};
    // No conversion is made from strings: "1" and "5" read as 0, and a missing modemIMEI reads as
    // empty.
    QTest::newRow("state and address as strings read 0")
        << arrayOf(QJsonArray{objectText(QJsonObject{
               {"name", "A"},
               {"state", "1"},
               {"devices", QJsonArray{QJsonObject{{"name", "D"}, {"modbusRTUAddr", "5"}}}}})})
        << QVector<infoObject>{makeObject("", "A", 0, {makeDevice("D", 0)})};
    QTest::newRow("devices missing")
        << arrayOf(QJsonArray{objectText(QJsonObject{{"name", "A"}, {"state", 1}})})
        << QVector<infoObject>{makeObject("", "A", 1, {})};
    QTest::newRow("devices not an array")
        << arrayOf(QJsonArray{objectText(QJsonObject{{"name", "A"}, {"devices", "x"}})})
        << QVector<infoObject>{makeObject("", "A", 0, {})};
    // Each element of devices makes a device. A number or a string gives a default infoDevice, and
    // an object without modbusRTUAddr gets address 0.
    QTest::newRow("device elements of other types give empty devices")
        << arrayOf(QJsonArray{objectText(QJsonObject{
               {"name", "A"}, {"devices", QJsonArray{1, "x", QJsonObject{{"name", "D"}}}}})})
        << QVector<infoObject>{makeObject("", "A", 0, {infoDevice(), infoDevice(), makeDevice("D", 0)})};
    // A number in name or modemIMEI reads as an empty string and is not formatted as text.
    QTest::newRow("name and IMEI of other types read empty")
        << arrayOf(QJsonArray{objectText(QJsonObject{{"name", 5}, {"modemIMEI", 356938035643809.0}})})
        << QVector<infoObject>{infoObject()};
    QTest::newRow("mixed elements keep their places")
        << arrayOf(QJsonArray{objectText(second), 3, objectText(second)})
        << QVector<infoObject>{makeObject("1", "B", 2, {}), infoObject(), makeObject("1", "B", 2, {})};
}

void tst_InfoObject::parse()
{
    QFETCH(QByteArray, arrayJson);
    QFETCH(QVector<infoObject>, expected);
    // Because answerTextOf carries the same bytes, the second call shows that parseObjectList
    // recovers those bytes before it parses them.
    QCOMPARE(parseObjectListJson(arrayJson), expected);
    QCOMPARE(parseObjectList(answerTextOf(arrayJson)), expected);
}

void tst_InfoObject::cyrillicNamesAsUtf8InsideTheArrayText()
{
    const QJsonObject object{{"name", "Объект «Север»"},
                             {"state", 1},
                             {"devices", QJsonArray{QJsonObject{{"name", "Терминал"}, {"modbusRTUAddr", 1}}}}};
    // QJsonDocument writes non-ASCII characters unescaped, so the Cyrillic name sits in the array
    // bytes as raw UTF-8.
    const QByteArray arrayJson = arrayOf(QJsonArray{objectText(object)});
    // The array text carries the name as UTF-8 bytes, each in its own unit.
    QVERIFY(arrayJson.contains(QStringLiteral("Объект").toUtf8()));
    // The parser has to join the units back into bytes and decode them as UTF-8. If it took each
    // unit as a character, the name would not match.
    const QVector<infoObject> result = parseObjectList(answerTextOf(arrayJson));
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.at(0).name, QStringLiteral("Объект «Север»"));
    QCOMPARE(result.at(0).devices.size(), 1);
    QCOMPARE(result.at(0).devices.at(0).name, QStringLiteral("Терминал"));
}

// Units above U+00FF in the answer text lose their high byte.
void tst_InfoObject::answerTextKeepsOnlyLowBytes()
{
    const QByteArray arrayJson = arrayOf(QJsonArray{objectText(QJsonObject{{"name", "A"}})});
    QString text = answerTextOf(arrayJson);
    // For example, 'A' at unit 0x0041 becomes 0x0441, and the parser still reads 'A' because it
    // keeps only the low byte.
    for (QChar &c : text)
        c = QChar(ushort(c.unicode() | 0x0400));
    const QVector<infoObject> result = parseObjectList(text);
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.at(0).name, QStringLiteral("A"));
}

void tst_InfoObject::longListsAreCut_data()
{
    QTest::addColumn<int>("objects");
    QTest::addColumn<int>("devicesEach");
    QTest::addColumn<int>("objectsKept");
    QTest::addColumn<int>("devicesKept");
    const int max = MaxObjectListEntries;
    // Each object and each device counts as one entry toward the limit. In the last row, 2 objects
    // plus max - 2 devices make max entries, so the second object loses devices.
    QTest::newRow("exactly the limit") << max / 2 << 1 << max / 2 << max / 2;
    QTest::newRow("objects without devices beyond it") << max + 5 << 0 << max << 0;
    QTest::newRow("one object with more devices") << 1 << max + 5 << 1 << max - 1;
    QTest::newRow("the last object cut short") << 2 << max / 2 << 2 << max - 2;
}

// However many objects and devices a list names, the client keeps at most
// the limit of them, whole objects first.
void tst_InfoObject::longListsAreCut()
{
    QFETCH(int, objects);
    QFETCH(int, devicesEach);
    QFETCH(int, objectsKept);
    QFETCH(int, devicesKept);

    // The devices are plain 0 numbers, since the parse rows show that any element of devices
    // counts as a device.
    QByteArray devices = "[";
    for (int i = 0; i < devicesEach; ++i)
        devices += i ? ",0" : "0";
    devices += "]";
    const QByteArray objectText = "{\"name\":\"o\",\"devices\":" + devices + "}";
    QJsonArray array;
    for (int i = 0; i < objects; ++i)
        array.append(QString::fromUtf8(objectText));

    // This calls parseObjectListJson directly, so the cap is tested apart from the unit-per-byte
    // text.
    const QVector<infoObject> parsed = parseObjectListJson(QJsonDocument(array).toJson(QJsonDocument::Compact));
    int devicesSeen = 0;
    for (const infoObject &object : parsed)
        devicesSeen += object.devices.size();
    QCOMPARE(parsed.size(), objectsKept);
    QCOMPARE(devicesSeen, devicesKept);
}

// No application object is created; the parsing checked here needs only QtCore types.
QTEST_APPLESS_MAIN(tst_InfoObject)
#include "tst_infoobject.moc"
