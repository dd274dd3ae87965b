#include <QAbstractItemModelTester>
#include <QtTest>

#include "servermodel.h"
#include "signallog.h"

class tst_ServerModel : public QObject
{
    Q_OBJECT

private slots:
    void followsTheListUnderTester();
    void listChangesBecomeModelNotifications();
    void dataByRole_data();
    void dataByRole();
    void setDataAnnouncesOneRoleToThisModelOnly();
    void setDataRefusals_data();
    void setDataRefusals();
    void flagsAndRoleNames();
    void settingTheListTwiceDoesNotDoubleNotifications();
    void detachedModelHearsNothing();
    void listGoingFirstEmptiesTheModel();
};

namespace {

// Lets a test build an index the model itself would not hand out, such as a
// row past the end.
class ProbeModel : public ServerModel
{
public:
    using ServerModel::createIndex;
};

ServerItem server(const QString &name, const QString &port, const QString &login = QString())
{
    ServerItem item;
    item.name = name;
    item.ip_addr = QStringLiteral("10.0.0.1");
    item.tcp_port = port;
    item.login = login;
    return item;
}

void fill(ServerList &list)
{
    for (ServerItem item : { server("Главный", "8080", "оператор"), server("Резерв", "8081"),
                             server("Третий", "8082") })
        list.push_back_item(item);
}

QStringList names(const QAbstractItemModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.index(row, 0).data(ServerModel::RoleName).toString();
    return result;
}

} // namespace

// The model stays consistent, as checked by Qt's model tester, while the
// list is filled, changed, emptied and swapped.
void tst_ServerModel::followsTheListUnderTester()
{
    ServerModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ServerList list;
    model.setList(&list);

    fill(list);
    QCOMPARE(names(model), (QStringList{ "Главный", "Резерв", "Третий" }));
    list.remove_item(1);
    ServerItem changed = list.get_item(1);
    changed.login = QStringLiteral("admin");
    QVERIFY(list.set_item(1, changed));
    QVERIFY(model.setData(model.index(0, 0), QStringLiteral("Первый"), ServerModel::RoleName));
    QCOMPARE(names(model), (QStringList{ "Первый", "Третий" }));
    list.remove_all();
    QCOMPARE(model.rowCount(), 0);
    fill(list);

    ServerList other;
    ServerItem single = server("Другой", "1");
    other.push_back_item(single);
    model.setList(&other);
    QCOMPARE(names(model), QStringList{ "Другой" });
    model.setList(nullptr);
    QCOMPARE(model.rowCount(), 0);
}

// Every list operation reaches the model as the matching row notification:
// inserts at the end, removals at their row, remove_all as removals of row 0,
// a real change as one dataChanged for its row with no roles named, and an
// equal record as nothing.
void tst_ServerModel::listChangesBecomeModelNotifications()
{
    ServerList list;
    ServerModel model;
    model.setList(&list);
    SignalLog log;
    log.recordModel(&model);

    fill(list);
    QCOMPARE(log.take(), (QStringList{ "pre_insert 0-0", "insert 0-0", "pre_insert 1-1", "insert 1-1",
                                       "pre_insert 2-2", "insert 2-2" }));

    ServerItem item = list.get_item(2);
    QVERIFY(!list.set_item(2, item));
    QCOMPARE(log.take(), QStringList());
    item.login = QStringLiteral("admin");
    QVERIFY(list.set_item(2, item));
    QCOMPARE(log.take(), QStringList{ "changed 2,0-2,0 []" });

    list.remove_item(1);
    QCOMPARE(log.take(), (QStringList{ "pre_remove 1-1", "remove 1-1" }));
    list.remove_item(5);
    QCOMPARE(log.take(), QStringList());

    list.remove_all();
    QCOMPARE(log.take(), (QStringList{ "pre_remove 0-0", "remove 0-0", "pre_remove 0-0", "remove 0-0" }));
}

void tst_ServerModel::dataByRole_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("id") << 256 << QVariant(1);
    QTest::newRow("edit") << 257 << QVariant(true);
    QTest::newRow("name") << 258 << QVariant(QStringLiteral("Резерв"));
    QTest::newRow("ip_addr") << 259 << QVariant(QStringLiteral("10.0.0.1"));
    QTest::newRow("tcp_port") << 260 << QVariant(QStringLiteral("8081"));
    QTest::newRow("login") << 261 << QVariant(QStringLiteral(""));
    QTest::newRow("secure") << 262 << QVariant(false);
    QTest::newRow("display") << int(Qt::DisplayRole) << QVariant();
    QTest::newRow("below the roles") << 255 << QVariant();
    QTest::newRow("above the roles") << 263 << QVariant();
}

// Each role reads its field with its own type; any other role reads nothing.
void tst_ServerModel::dataByRole()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);

    ServerList list;
    fill(list);
    ServerModel model;
    model.setList(&list);

    const QVariant read = model.data(model.index(1, 0), role);
    QCOMPARE(read.isValid(), value.isValid());
    if (value.isValid()) {
        QCOMPARE(read.userType(), value.userType());
        QCOMPARE(read, value);
    }
    QVERIFY(!model.data(QModelIndex(), role).isValid());
    QVERIFY(!model.data(model.index(3, 0), role).isValid());
}

// setData converts the value, stores it and names just that role; a second
// model over the same list is not told, because the list stays silent.
void tst_ServerModel::setDataAnnouncesOneRoleToThisModelOnly()
{
    ServerList list;
    fill(list);
    ServerModel model;
    ServerModel otherModel;
    model.setList(&list);
    otherModel.setList(&list);
    SignalLog log;
    log.recordModel(&model);
    SignalLog otherLog;
    otherLog.recordModel(&otherModel);
    SignalLog listLog;
    listLog.recordList(&list);

    QVERIFY(model.setData(model.index(1, 0), QStringLiteral("новый"), ServerModel::RoleLogin));
    QCOMPARE(list.get_item(1).login, QStringLiteral("новый"));
    QVERIFY(model.setData(model.index(2, 0), 42, ServerModel::RoleTcpPort));
    QCOMPARE(list.get_item(2).tcp_port, QStringLiteral("42"));
    QVERIFY(model.setData(model.index(0, 0), 0, ServerModel::RoleEdit));
    QCOMPARE(list.get_item(0).edit, false);

    QCOMPARE(log.take(), (QStringList{ "changed 1,0-1,0 [261]", "changed 2,0-2,0 [260]",
                                       "changed 0,0-0,0 [257]" }));
    QCOMPARE(otherLog.take(), QStringList());
    QCOMPARE(listLog.take(), QStringList());
}

void tst_ServerModel::setDataRefusals_data()
{
    QTest::addColumn<bool>("withList");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("display role") << true << 0 << int(Qt::DisplayRole) << QVariant(QStringLiteral("x"));
    QTest::newRow("role above the roles") << true << 0 << 263 << QVariant(QStringLiteral("x"));
    QTest::newRow("same value") << true << 0 << int(ServerModel::RoleLogin) << QVariant(QStringLiteral("оператор"));
    QTest::newRow("row past the end") << true << 3 << int(ServerModel::RoleName) << QVariant(QStringLiteral("x"));
    QTest::newRow("invalid index") << true << -1 << int(ServerModel::RoleName) << QVariant(QStringLiteral("x"));
    QTest::newRow("no list") << false << 0 << int(ServerModel::RoleName) << QVariant(QStringLiteral("x"));
}

// A write that changes nothing, or has nowhere to go, returns false and
// neither stores nor announces anything.
void tst_ServerModel::setDataRefusals()
{
    QFETCH(bool, withList);
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(QVariant, value);

    ServerList list;
    fill(list);
    const QVector<ServerItem> before = list.get_items();
    ProbeModel model;
    if (withList)
        model.setList(&list);
    SignalLog log;
    log.recordModel(&model);

    const QModelIndex index = row < 0 ? QModelIndex() : model.createIndex(row, 0);
    QVERIFY(!model.setData(index, value, role));
    QCOMPARE(log.take(), QStringList());
    QCOMPARE(list.get_items(), before);
}

// Rows are editable only (not selectable, not enabled), the list is flat,
// and QML sees exactly the six field names.
void tst_ServerModel::flagsAndRoleNames()
{
    ServerList list;
    fill(list);
    ServerModel model;
    QCOMPARE(model.rowCount(), 0);
    model.setList(&list);

    QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemFlags(Qt::ItemIsEditable));
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::NoItemFlags));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);

    const QHash<int, QByteArray> expected{ { 256, "id" },      { 257, "edit" },     { 258, "name" },
                                           { 259, "ip_addr" }, { 260, "tcp_port" }, { 261, "login" },
                                           { 262, "secure" } };
    QCOMPARE(model.roleNames(), expected);
    QCOMPARE(model.property("list").value<ServerList *>(), &list);
}

// Setting the same list again resets the model once more but leaves one
// connection per signal, so a later change is announced once.
void tst_ServerModel::settingTheListTwiceDoesNotDoubleNotifications()
{
    ServerList list;
    fill(list);
    ServerModel model;
    SignalLog log;
    log.recordModel(&model);

    model.setList(&list);
    model.setList(&list);
    QCOMPARE(log.take(), (QStringList{ "pre_reset", "reset", "pre_reset", "reset" }));

    ServerItem item = server("Ещё", "9000");
    list.push_back_item(item);
    list.remove_item(0);
    item = list.get_item(0);
    item.name = QStringLiteral("Изменён");
    list.set_item(0, item);
    QCOMPARE(log.take(), (QStringList{ "pre_insert 3-3", "insert 3-3", "pre_remove 0-0", "remove 0-0",
                                       "changed 0,0-0,0 []" }));
}

// After setList(nullptr), or after moving to another list, the old list's
// changes no longer reach the model.
void tst_ServerModel::detachedModelHearsNothing()
{
    ServerList list;
    fill(list);
    ServerList other;
    ServerModel model;
    ServerModel movedModel;
    model.setList(&list);
    movedModel.setList(&list);
    model.setList(nullptr);
    movedModel.setList(&other);
    QCOMPARE(model.list(), nullptr);
    SignalLog log;
    log.recordModel(&model);
    log.recordModel(&movedModel);

    ServerItem item = server("Ещё", "9000");
    list.push_back_item(item);
    list.remove_item(0);
    item = list.get_item(0);
    item.login = QStringLiteral("x");
    list.set_item(0, item);
    list.remove_all();

    QCOMPARE(log.take(), QStringList());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(movedModel.rowCount(), 0);
}

// When the list is destroyed before the model, the model resets to empty
// instead of reading a dead object.
void tst_ServerModel::listGoingFirstEmptiesTheModel()
{
    ProbeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    SignalLog log;
    log.recordModel(&model);
    {
        ServerList list;
        fill(list);
        model.setList(&list);
        QCOMPARE(model.rowCount(), 3);
        log.take();
    }
    QCOMPARE(log.take(), (QStringList{ "pre_reset", "reset" }));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.list(), nullptr);
    QVERIFY(!model.data(model.createIndex(0, 0), ServerModel::RoleName).isValid());
    model.setList(nullptr);
}

QTEST_GUILESS_MAIN(tst_ServerModel)
#include "tst_servermodel.moc"
