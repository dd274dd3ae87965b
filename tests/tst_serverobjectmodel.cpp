#include <QAbstractItemModelTester>
#include <QtTest>

#include "displaytext.h"
#include "serverobjectmodel.h"
#include "signallog.h"

// The object list and its model share their mechanics with the server
// directory; these tests cover what is their own: the record, its equality,
// the id returned by an append and the eight roles.
class tst_ServerObjectModel : public QObject
{
    Q_OBJECT

private slots:
    void pushBackReturnsTheIdItHandsOut();
    void parentLinkAloneIsNoChange();
    void outOfRangeReadGivesDefaultRow();
    void dataByRole_data();
    void dataByRole();
    void expandingAHeaderChangesThreeRowsInPlace();
    void setDataOnHeaderLeavesDevicesAlone();
    void roleNames();
    void namesAreShownCut_data();
    void namesAreShownCut();
};

namespace {

ServerObjectItem header(const QString &name)
{
    ServerObjectItem item;
    item.name = name;
    return item;
}

ServerObjectItem device(int idParent, const QString &name, const QString &object, int address)
{
    ServerObjectItem item;
    item.idParent = idParent;
    item.isDevice = true;
    item.state = 1;
    item.useTab = idParent != -1;
    item.name = name;
    item.nameParent = object;
    item.modbusRTUAddr = address;
    return item;
}

// An object with two devices under a header, then an object with a single
// device and no header.
void fill(ServerObjectList &list)
{
    ServerObjectItem head = header(QStringLiteral("Подстанция"));
    const int headId = list.push_back_item(head);
    for (ServerObjectItem item : { device(headId, "Терминал 1", "Подстанция", 1),
                                   device(headId, "Терминал 2", "Подстанция", 2),
                                   device(-1, "Счётчик", "Котельная", 17) })
        list.push_back_item(item);
}

} // namespace

// An append returns the id it wrote into the caller's record, counting from
// 0 again after remove_all.
void tst_ServerObjectModel::pushBackReturnsTheIdItHandsOut()
{
    ServerObjectList list;
    SignalLog log;
    log.recordList(&list);
    ServerObjectItem first = header("A");
    ServerObjectItem second = header("B");
    QCOMPARE(list.push_back_item(first), 0);
    QCOMPARE(list.push_back_item(second), 1);
    QCOMPARE(first.id, 0);
    QCOMPARE(second.id, 1);

    list.remove_all();
    ServerObjectItem third = header("C");
    QCOMPARE(list.push_back_item(third), 0);
    QCOMPARE(third.id, 0);
    QCOMPARE(log.take(), (QStringList{ "pre_push", "post_push", "pre_push", "post_push", "pre_remove 0",
                                       "post_remove", "pre_remove 0", "post_remove", "pre_push",
                                       "post_push" }));
}

// A record that differs from the stored row only in its parent link is
// equal: nothing is stored or announced. With any other difference the
// whole record is stored, parent link included.
void tst_ServerObjectModel::parentLinkAloneIsNoChange()
{
    ServerObjectList list;
    fill(list);
    ServerObjectModel model;
    model.setList(&list);
    SignalLog log;
    log.recordModel(&model);

    ServerObjectItem item = list.get_item(1);
    item.idParent = 7;
    QVERIFY(!list.set_item(1, item));
    QVERIFY(!list.set_item_silent(1, item));
    QCOMPARE(list.get_item(1).idParent, 0);
    QCOMPARE(log.take(), QStringList());

    item.state = 2;
    QVERIFY(list.set_item(1, item));
    QCOMPARE(list.get_item(1).idParent, 7);
    QCOMPARE(list.get_item(1).state, 2);
    QCOMPARE(log.take(), QStringList{ "changed 1,0-1,0 []" });
}

void tst_ServerObjectModel::outOfRangeReadGivesDefaultRow()
{
    ServerObjectList list;
    fill(list);
    for (int index : { -1, 4 }) {
        const ServerObjectItem read = list.get_item(index);
        QCOMPARE(read.idParent, -1);
        QCOMPARE(read.isDevice, false);
        QCOMPARE(read.state, 0);
        QCOMPARE(read.isDeployed, false);
        QCOMPARE(read.useTab, false);
        QVERIFY(read.name.isEmpty() && read.nameParent.isEmpty());
        QCOMPARE(read.modbusRTUAddr, 0);
    }
}

void tst_ServerObjectModel::dataByRole_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("id") << 256 << QVariant(2);
    QTest::newRow("isDevice") << 257 << QVariant(true);
    QTest::newRow("state") << 258 << QVariant(1);
    QTest::newRow("isDeployed") << 259 << QVariant(false);
    QTest::newRow("useTab") << 260 << QVariant(true);
    QTest::newRow("name") << 261 << QVariant(QStringLiteral("Терминал 2"));
    QTest::newRow("nameParent") << 262 << QVariant(QStringLiteral("Подстанция"));
    QTest::newRow("modbusRTUAddr") << 263 << QVariant(2);
    QTest::newRow("display") << int(Qt::DisplayRole) << QVariant();
    QTest::newRow("above the roles") << 264 << QVariant();
}

// Each role reads its field of a device row with its own type.
void tst_ServerObjectModel::dataByRole()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);

    ServerObjectList list;
    fill(list);
    ServerObjectModel model;
    model.setList(&list);

    const QVariant read = model.data(model.index(2, 0), role);
    QCOMPARE(read.isValid(), value.isValid());
    if (value.isValid()) {
        QCOMPARE(read.userType(), value.userType());
        QCOMPARE(read, value);
    }
}

// Expanding a header by storing its three rows again with isDeployed true
// gives one dataChanged per changed row and no insertion, removal or reset;
// the unchanged fourth row stays quiet. The model tester watches throughout.
void tst_ServerObjectModel::expandingAHeaderChangesThreeRowsInPlace()
{
    ServerObjectModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ServerObjectList list;
    model.setList(&list);
    fill(list);
    SignalLog log;
    log.recordModel(&model);

    for (int row = 0; row < list.get_count(); ++row) {
        ServerObjectItem item = list.get_item(row);
        if (item.id == 0 || item.idParent == 0)
            item.isDeployed = true;
        list.set_item(row, item);
    }
    QCOMPARE(log.take(), (QStringList{ "changed 0,0-0,0 []", "changed 1,0-1,0 []", "changed 2,0-2,0 []" }));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(model.index(row, 0).data(ServerObjectModel::RoleIsDeployed), QVariant(true));

    for (int row = 0; row < list.get_count(); ++row)
        list.set_item(row, list.get_item(row));
    QCOMPARE(log.take(), QStringList());
}

// setData on a header names only the isDeployed role and touches no
// device row.
void tst_ServerObjectModel::setDataOnHeaderLeavesDevicesAlone()
{
    ServerObjectList list;
    fill(list);
    ServerObjectModel model;
    model.setList(&list);
    SignalLog log;
    log.recordModel(&model);

    QVERIFY(model.setData(model.index(0, 0), true, ServerObjectModel::RoleIsDeployed));
    QCOMPARE(log.take(), QStringList{ "changed 0,0-0,0 [259]" });
    QCOMPARE(list.get_item(0).isDeployed, true);
    QCOMPARE(list.get_item(1).isDeployed, false);
    QCOMPARE(list.get_item(2).isDeployed, false);

    QVERIFY(model.setData(model.index(3, 0), QStringLiteral("33"), ServerObjectModel::RoleModbusRTUAddr));
    QCOMPARE(list.get_item(3).modbusRTUAddr, 33);
    QVERIFY(!model.setData(model.index(3, 0), 33, ServerObjectModel::RoleModbusRTUAddr));
    QVERIFY(!model.setData(model.index(3, 0), 5, 264));
}

void tst_ServerObjectModel::roleNames()
{
    ServerObjectModel model;
    const QHash<int, QByteArray> expected{ { 256, "id" },         { 257, "isDevice" },
                                           { 258, "state" },      { 259, "isDeployed" },
                                           { 260, "useTab" },     { 261, "name" },
                                           { 262, "nameParent" }, { 263, "modbusRTUAddr" } };
    QCOMPARE(model.roleNames(), expected);
}

void tst_ServerObjectModel::namesAreShownCut_data()
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x8C");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << QStringLiteral("Терминал") << QStringLiteral("Терминал");
    QTest::newRow("exactly the limit") << QString(DisplayText::MaxNameChars, QLatin1Char('a'))
                                       << QString(DisplayText::MaxNameChars, QLatin1Char('a'));
    QTest::newRow("a million characters")
        << QString(1000000, QLatin1Char('a'))
        << QString(DisplayText::MaxNameChars - 1, QLatin1Char('a')) + QChar(0x2026);
    QTest::newRow("cut inside a surrogate pair")
        << QString(DisplayText::MaxNameChars - 2, QLatin1Char('a')) + emoji + emoji
        << QString(DisplayText::MaxNameChars - 2, QLatin1Char('a')) + QChar(0x2026);
}

// A server's names reach the view cut to a length a row can lay out, never
// splitting a character; the list keeps them whole for the wire.
void tst_ServerObjectModel::namesAreShownCut()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    ServerObjectList list;
    ServerObjectItem item;
    item.name = name;
    item.nameParent = name;
    list.push_back_item(item);
    ServerObjectModel model;
    model.setList(&list);

    const QModelIndex row = model.index(0, 0);
    QCOMPARE(model.data(row, ServerObjectModel::RoleName).toString(), shown);
    QCOMPARE(model.data(row, ServerObjectModel::RoleNameParent).toString(), shown);
    QCOMPARE(list.get_item(0).name, name);
}

QTEST_GUILESS_MAIN(tst_ServerObjectModel)
#include "tst_serverobjectmodel.moc"
