/*
 * Tests how a Scenario is read from JSON text or from a file. The shipped sample must load with
 * the variety the test asks for. An inline document checks every field and every default. A table
 * of broken texts and files pins the exact error text: a path to the offending field, then a colon
 * and the reason. Each test gets a fresh TemporaryWorkingDir from init, which cleanup deletes, so
 * the slots need that order.
 */
#include <QtTest>

#include "scenario.h"
#include "testsupport.h"

class tst_Scenario : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sampleScenario();
    void fieldsAndDefaults();
    void badText_data();
    void badText();
    void badFile_data();
    void badFile();

private:
    // Owned by the test: created in init and deleted in cleanup, and null between tests.
    TemporaryWorkingDir *m_workDir = nullptr;
};

void tst_Scenario::init()
{
    m_workDir = new TemporaryWorkingDir;
    // A failed QVERIFY in init fails the test before its slot runs, so no test works without a
    // valid directory.
    QVERIFY(m_workDir->isValid());
}

void tst_Scenario::cleanup()
{
    delete m_workDir;
    // Reset to null so that a second cleanup, or a stale read, never touches the deleted object.
    m_workDir = nullptr;
}

// The shipped sample loads and shows what a newcomer should see: one user,
// Cyrillic object names, states 0, 1 and 2, objects with 0, 1 and 3
// devices, and both kinds of device.
void tst_Scenario::sampleScenario()
{
    Scenario scenario;
    QString error;
    // The sample's path comes from a build definition; on failure the parser's error text becomes
    // the failure message.
    QVERIFY2(Scenario::load(QStringLiteral(RUROZI_DEMO_SCENARIO), &scenario, &error), qPrintable(error));
    QCOMPARE(scenario.users().size(), 1);
    QSet<int> states;
    QSet<int> deviceCounts;
    int external = 0;
    for (const Scenario::Object &object : scenario.objects()) {
        // Ё and ё lie outside the Unicode range А-я, so they are listed apart; one Cyrillic letter
        // anywhere in the name is enough.
        QVERIFY2(object.name.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]"))), qPrintable(object.name));
        states.insert(object.state);
        deviceCounts.insert(object.devices.size());
        for (const Scenario::Device &device : object.devices)
            external += device.kind == Scenario::Device::Kind::External;
    }
    QCOMPARE(states, (QSet<int>{0, 1, 2}));
    // Checked with contains rather than equality, so the sample may also hold objects with other
    // device counts.
    QVERIFY(deviceCounts.contains(0) && deviceCounts.contains(1) && deviceCounts.contains(3));
    QVERIFY(external > 0);
}

// Every field is read; optional ones take their defaults.
void tst_Scenario::fieldsAndDefaults()
{
    // Holds edge values: an empty password, a negative state, address 247 and register value
    // 65535. Device "по умолчанию" gives only name and address to show the defaults. Object Б
    // lacks modemIMEI and devices.
    const QByteArray json = R"({
        "users": [{"login": "оператор", "password": ""}],
        "objects": [
            {"name": "А", "modemIMEI": "35", "state": -3, "devices": [
                {"name": "встроенное", "modbusRTUAddr": 247, "registerCount": 3, "registers": [1, 65535]},
                {"name": "по умолчанию", "modbusRTUAddr": 1},
                {"name": "внешнее", "modbusRTUAddr": 2, "kind": "external", "host": "::1", "port": 65535}]},
            {"name": "Б", "state": 1}
        ]})";
    Scenario scenario;
    QString error;
    QVERIFY2(Scenario::parse(json, &scenario, &error), qPrintable(error));
    QCOMPARE(scenario.users().size(), 1);
    QCOMPARE(scenario.findUser(QStringLiteral("оператор"))->password, QString());
    // The login differs only in a capital Cyrillic О, so lookup is case-sensitive and finds
    // nothing.
    QCOMPARE(scenario.findUser(QStringLiteral("Оператор")), nullptr);
    QCOMPARE(scenario.objects().size(), 2);

    const Scenario::Object &a = scenario.objects().at(0);
    QCOMPARE(a.name, QStringLiteral("А"));
    QCOMPARE(a.modemIMEI, QStringLiteral("35"));
    QCOMPARE(a.state, -3);
    QCOMPARE(a.devices.size(), 3);
    QCOMPARE(a.devices.at(0).kind, Scenario::Device::Kind::BuiltIn);
    QCOMPARE(a.devices.at(0).modbusRTUAddr, 247);
    QCOMPARE(a.devices.at(0).registerCount, 3);
    QCOMPARE(a.devices.at(0).registers, (QVector<quint16>{1, 65535}));
    QCOMPARE(a.devices.at(1).kind, Scenario::Device::Kind::BuiltIn);
    // No registerCount and no registers were given, so the count is the default and the values are
    // empty.
    QCOMPARE(a.devices.at(1).registerCount, Scenario::DefaultRegisterCount);
    QCOMPARE(a.devices.at(1).registers, QVector<quint16>());
    QCOMPARE(a.devices.at(2).kind, Scenario::Device::Kind::External);
    QCOMPARE(a.devices.at(2).host, QStringLiteral("::1"));
    QCOMPARE(a.devices.at(2).port, quint16(65535));

    const Scenario::Object &b = scenario.objects().at(1);
    QCOMPARE(b.modemIMEI, QString());
    QVERIFY(b.devices.isEmpty());
}

void tst_Scenario::badText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    const QByteArray user = R"("users": [{"login": "demo", "password": "demo"}])";
    // Wraps a fragment in a document that is otherwise valid, so only the fragment can fail. For
    // example, withDevice(X) yields {"users": [...], "objects": [{"name": "А", "state": 1,
    // "devices": [X]}]}.
    auto withObject = [&user](const QByteArray &object) {
        return "{" + user + R"(, "objects": [)" + object + "]}";
    };
    auto withDevice = [&withObject](const QByteArray &device) {
        return withObject(R"({"name": "А", "state": 1, "devices": [)" + device + "]}");
    };

    QTest::newRow("top level array") << QByteArray("[]")
                                     << QStringLiteral("top level: must be an object with \"users\" and \"objects\"");
    // Errors name the path first. Once an object's name has been read, it follows the index in «»,
    // as in objects[0] («А»).
    QTest::newRow("objects missing") << "{" + user + "}" << QStringLiteral("objects: missing");
    QTest::newRow("unknown top-level field")
        << "{" + user + R"(, "objects": [], "user": 1})"
        << QStringLiteral("user: unknown field (known here: users, objects)");
    QTest::newRow("no users") << QByteArray(R"({"users": [], "objects": []})")
                              << QStringLiteral("users: at least one user is needed to log in");
    QTest::newRow("login not a string") << QByteArray(R"({"users": [{"login": 7, "password": ""}], "objects": []})")
                                        << QStringLiteral("users[0].login: must be a string");
    QTest::newRow("login twice")
        << QByteArray(R"({"users": [{"login": "a", "password": ""}, {"login": "a", "password": "x"}], "objects": []})")
        << QStringLiteral("users[1].login: \"a\" is listed twice");
    // The name is missing, so the path has no «» part.
    QTest::newRow("object without name") << withObject(R"({"state": 1})") << QStringLiteral("objects[0].name: missing");
    QTest::newRow("state as a string")
        << withObject(R"({"name": "А", "state": "1"})")
        << QStringLiteral("objects[0] («А»).state: must be a whole number from -2147483648 to 2147483647");
    // 1.5 gets the same message as a string: any value that is not a whole number in the int range
    // is refused alike.
    QTest::newRow("state not whole")
        << withObject(R"({"name": "А", "state": 1.5})")
        << QStringLiteral("objects[0] («А»).state: must be a whole number from -2147483648 to 2147483647");
    // The duplicate is reported on the later object, objects[1], and its path carries no «» name.
    QTest::newRow("object name twice")
        << withObject(R"({"name": "А", "state": 1}, {"name": "А", "state": 0})")
        << QStringLiteral("objects[1].name: «А» is listed twice; clients name objects by name");
    QTest::newRow("devices not an array")
        << withObject(R"({"name": "А", "state": 1, "devices": {}})")
        << QStringLiteral("objects[0] («А»).devices: must be an array");
    QTest::newRow("address 0") << withDevice(R"({"name": "d", "modbusRTUAddr": 0})")
                               << QStringLiteral("objects[0] («А»).devices[0].modbusRTUAddr: must be a whole number "
                                                 "from 1 to 247");
    // The clash is reported on the later device, naming the index of the earlier one that already
    // uses address 1.
    QTest::newRow("address twice")
        << withDevice(R"({"name": "d", "modbusRTUAddr": 1}, {"name": "e", "modbusRTUAddr": 1})")
        << QStringLiteral("objects[0] («А»).devices[1].modbusRTUAddr: 1 is already used by devices[0] of this object");
    QTest::newRow("unknown kind") << withDevice(R"({"name": "d", "modbusRTUAddr": 1, "kind": "serial"})")
                                  << QStringLiteral("objects[0] («А»).devices[0].kind: must be \"builtin\" or "
                                                    "\"external\"");
    QTest::newRow("external without port")
        << withDevice(R"({"name": "d", "modbusRTUAddr": 1, "kind": "external", "host": "127.0.0.1"})")
        << QStringLiteral("objects[0] («А»).devices[0].port: missing");
    QTest::newRow("external port too large")
        << withDevice(R"({"name": "d", "modbusRTUAddr": 1, "kind": "external", "host": "h", "port": 65536})")
        << QStringLiteral("objects[0] («А»).devices[0].port: must be a whole number from 1 to 65535");
    // The list of known fields depends on the kind. An external device knows host and port but not
    // registerCount or registers.
    QTest::newRow("registers on an external device")
        << withDevice(R"({"name": "d", "modbusRTUAddr": 1, "kind": "external", "host": "h", "port": 1,
                          "registers": []})")
        << QStringLiteral("objects[0] («А»).devices[0].registers: unknown field (known here: name, modbusRTUAddr, "
                          "kind, host, port)");
    QTest::newRow("register value too large")
        << withDevice(R"({"name": "d", "modbusRTUAddr": 1, "registers": [0, 65536]})")
        << QStringLiteral("objects[0] («А»).devices[0].registers[1]: must be a whole number from 0 to 65535");
    // registerCount 2 with three values gives "3 values for 2 registers".
    QTest::newRow("more values than registers")
        << withDevice(R"({"name": "d", "modbusRTUAddr": 1, "registerCount": 2, "registers": [0, 1, 2]})")
        << QStringLiteral("objects[0] («А»).devices[0].registers: 3 values for 2 registers");
}

// Each kind of mistake is reported with the field that holds it.
void tst_Scenario::badText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    Scenario scenario;
    QString actual;
    // parse must return false and fill the error string.
    QVERIFY(!Scenario::parse(json, &scenario, &actual));
    QCOMPARE(actual, error);
}

void tst_Scenario::badFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing comma") << QStringLiteral("syntax-error.json")
                                   << QStringLiteral("line 7, column 11: missing value separator");
    QTest::newRow("misspelt field")
        << QStringLiteral("misspelt-field.json")
        << QStringLiteral("objects[0] («ПС Северная»).devices[0].modbusRtuAddr: unknown field (known here: name, "
                          "modbusRTUAddr, kind, registerCount, registers)");
    // The reason after "cannot read:" is the system's text for a missing file.
    QTest::newRow("no such file") << QStringLiteral("absent.json") << QStringLiteral("cannot read: No such file or directory");
}

// A file's error starts with its path, and a syntax error gives line and
// column.
void tst_Scenario::badFile()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    // The data directory comes from a build definition, and the file name is appended to it.
    const QString path = QStringLiteral(RUROZI_TEST_DATA "/scenario/") + file;
    Scenario scenario;
    QString actual;
    QVERIFY(!Scenario::load(path, &scenario, &actual));
    // For files the whole error is the path, then ": ", then the same kind of reason as for text.
    QCOMPARE(actual, path + QStringLiteral(": ") + error);
}

QTEST_GUILESS_MAIN(tst_Scenario)
#include "tst_scenario.moc"
