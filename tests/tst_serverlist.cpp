/*
 * Checks ServerList by running appends, removals and edits, then comparing the rows it holds and
 * the signals SignalLog records. The data-driven test wraps each operation as a ListOperation
 * callable so it can sit in a QtTest column beside its expected return value, signal trace and
 * final rows. Each row of that test starts from the same three-record list, so all expectations
 * are fixed strings. A last test pins the meta-object layout, holding ServerList and
 * ServerObjectList to one shared order of signals and slots.
 */
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include "serverlist.h"
#include "serverobjectlist.h"
#include "signallog.h"

using ListOperation = std::function<QVariant(ServerList &)>;
// Registering the std::function type lets QTest store it in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(ListOperation)

class tst_ServerList : public QObject
{
    Q_OBJECT

private slots:
    void idsCountUpAndAreNotReused();
    void operations_data();
    void operations();
    void outOfRangeReadGivesDefaultItem();
    void metaObjectOrder_data();
    void metaObjectOrder();
};

namespace {

// The port repeats the name, so records built from different names also differ in a second field.
ServerItem server(const QString &name, const QString &login = QString())
{
    ServerItem item;
    item.name = name;
    item.ip_addr = QStringLiteral("10.0.0.1");
    item.tcp_port = name;
    item.login = login;
    return item;
}

// Joins id, name and login with spaces; an empty login leaves a trailing space, which is why
// expectations read "0 A ".
QStringList rows(const ServerList &list)
{
    QStringList result;
    for (const ServerItem &item : list.get_items())
        result << QStringLiteral("%1 %2 %3").arg(item.id).arg(item.name, item.login);
    return result;
}

} // namespace

// Ids count up from 0 in the order of appending, land in the caller's
// record, are not reused after a removal and restart only with remove_all,
// even when it finds the list already empty.
void tst_ServerList::idsCountUpAndAreNotReused()
{
    ServerList list;
    // The records live in a vector and are passed by reference, so the ids that push_back_item
    // writes into them can be read back.
    QVector<ServerItem> items{ server("A"), server("B"), server("C") };
    for (ServerItem &item : items)
        list.push_back_item(item);
    QCOMPARE(items.at(0).id, 0);
    QCOMPARE(items.at(1).id, 1);
    QCOMPARE(items.at(2).id, 2);
    QCOMPARE(rows(list), (QStringList{ "0 A ", "1 B ", "2 C " }));

    QVERIFY(list.remove_item_by_id(1));
    QVERIFY(!list.remove_item_by_id(1));
    // After id 1 is removed, id 2 sits at index 1 while id 1 gives -1, so the lookup goes by id
    // and not by position.
    QCOMPARE(list.index_of_id(2), 1);
    QCOMPARE(list.index_of_id(1), -1);
    ServerItem next = server("D");
    list.push_back_item(next);
    // D gets 3, not 1: the counter keeps going past removed ids.
    QCOMPARE(next.id, 3);

    list.remove_all();
    QVERIFY(list.is_empty());
    ServerItem afterReset = server("E");
    list.push_back_item(afterReset);
    QCOMPARE(afterReset.id, 0);

    // remove_all on a list that is already empty emits nothing, yet the next append, F, still gets
    // id 0.
    list.remove_all();
    SignalLog log;
    log.recordList(&list);
    list.remove_all();
    QCOMPARE(log.take(), QStringList());
    ServerItem again = server("F");
    list.push_back_item(again);
    QCOMPARE(again.id, 0);
}

void tst_ServerList::operations_data()
{
    QTest::addColumn<ListOperation>("operation");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QStringList>("signalsSeen");
    QTest::addColumn<QStringList>("rowsAfter");

    // Operations without a result return an invalid QVariant, which compares equal to this one.
    const QVariant none;
    const QStringList untouched{ "0 A ", "1 B ", "2 C " };

    QTest::newRow("push_back_item")
            << ListOperation([](ServerList &l) { ServerItem d = server("D"); l.push_back_item(d); return QVariant(); })
            << none << QStringList{ "pre_push", "post_push" } << QStringList{ "0 A ", "1 B ", "2 C ", "3 D " };
    QTest::newRow("remove_item middle")
            << ListOperation([](ServerList &l) { l.remove_item(1); return QVariant(); })
            << none << QStringList{ "pre_remove 1", "post_remove" } << QStringList{ "0 A ", "2 C " };
    QTest::newRow("remove_item -1")
            << ListOperation([](ServerList &l) { l.remove_item(-1); return QVariant(); })
            << none << QStringList() << untouched;
    QTest::newRow("remove_item count")
            << ListOperation([](ServerList &l) { l.remove_item(3); return QVariant(); })
            << none << QStringList() << untouched;
    // Three rows are announced as three removals of row 0, each a pre/post pair, so remove_all
    // empties the list from the front one row at a time.
    QTest::newRow("remove_all")
            << ListOperation([](ServerList &l) { l.remove_all(); return QVariant(); })
            << none
            << QStringList{ "pre_remove 0", "post_remove", "pre_remove 0", "post_remove", "pre_remove 0", "post_remove" }
            << QStringList();
    QTest::newRow("remove_item_by_id present")
            << ListOperation([](ServerList &l) { return QVariant(l.remove_item_by_id(2)); })
            << QVariant(true) << QStringList{ "pre_remove 2", "post_remove" } << QStringList{ "0 A ", "1 B " };
    QTest::newRow("remove_item_by_id absent")
            << ListOperation([](ServerList &l) { return QVariant(l.remove_item_by_id(7)); })
            << QVariant(false) << QStringList() << untouched;
    // Storing a row's own record back returns false and emits nothing.
    QTest::newRow("set_item equal record")
            << ListOperation([](ServerList &l) { return QVariant(l.set_item(1, l.get_item(1))); })
            << QVariant(false) << QStringList() << untouched;
    QTest::newRow("set_item login differs")
            << ListOperation([](ServerList &l) {
                   ServerItem item = l.get_item(1);
                   item.login = QStringLiteral("оператор");
                   return QVariant(l.set_item(1, item));
               })
            << QVariant(true) << QStringList{ "set 1" } << QStringList{ "0 A ", "1 B оператор", "2 C " };
    // The id takes part in the equality test, so changing only the id counts as a change and is
    // stored; rows() then shows 9 for C.
    QTest::newRow("set_item id differs")
            << ListOperation([](ServerList &l) {
                   ServerItem item = l.get_item(2);
                   item.id = 9;
                   return QVariant(l.set_item(2, item));
               })
            << QVariant(true) << QStringList{ "set 2" } << QStringList{ "0 A ", "1 B ", "9 C " };
    // rows() does not show the edit flag, so the rows look unchanged even though the "set 0"
    // signal proves the record was stored.
    QTest::newRow("set_item edit flag differs")
            << ListOperation([](ServerList &l) {
                   ServerItem item = l.get_item(0);
                   item.edit = false;
                   return QVariant(l.set_item(0, item));
               })
            << QVariant(true) << QStringList{ "set 0" } << untouched;
    QTest::newRow("set_item out of range")
            << ListOperation([](ServerList &l) { return QVariant(l.set_item(3, server("X"))); })
            << QVariant(false) << QStringList() << untouched;
    // Stores like set_item and still reports whether anything changed, but emits no signal.
    QTest::newRow("set_item_silent stores without a signal")
            << ListOperation([](ServerList &l) {
                   ServerItem item = l.get_item(0);
                   item.login = QStringLiteral("тихо");
                   return QVariant(l.set_item_silent(0, item));
               })
            << QVariant(true) << QStringList() << QStringList{ "0 A тихо", "1 B ", "2 C " };
    QTest::newRow("set_item_silent equal record")
            << ListOperation([](ServerList &l) { return QVariant(l.set_item_silent(0, l.get_item(0))); })
            << QVariant(false) << QStringList() << untouched;
}

// Each operation on a three-row list announces exactly its own change, in
// order, and refuses out-of-range rows and equal records silently.
void tst_ServerList::operations()
{
    QFETCH(ListOperation, operation);
    QFETCH(QVariant, result);
    QFETCH(QStringList, signalsSeen);
    QFETCH(QStringList, rowsAfter);

    ServerList list;
    // The loop variable is a copy because initializer_list elements are const and push_back_item
    // writes the id into its argument.
    for (ServerItem item : { server("A"), server("B"), server("C") })
        list.push_back_item(item);
    // The log is attached only after the three setup appends, so they never show up in
    // signalsSeen.
    SignalLog log;
    log.recordList(&list);

    QCOMPARE(operation(list), result);
    QCOMPARE(log.take(), signalsSeen);
    QCOMPARE(rows(list), rowsAfter);
    // Checks the count against the rows read through get_items.
    QCOMPARE(list.get_count(), rowsAfter.size());
}

// A read outside the rows gives a default record, never a crash.
void tst_ServerList::outOfRangeReadGivesDefaultItem()
{
    ServerList list;
    ServerItem item = server("A", "a");
    list.push_back_item(item);
    // The indices cover before the start, exactly one past the end and far past it.
    for (int index : { -1, 1, 100 }) {
        const ServerItem read = list.get_item(index);
        QCOMPARE(read.id, -1);
        QCOMPARE(read.edit, true);
        QVERIFY(read.name.isEmpty() && read.ip_addr.isEmpty() && read.tcp_port.isEmpty()
                && read.login.isEmpty());
    }
    // Equality with the caller's record also holds the id written into it by the append.
    QCOMPARE(list.get_item(0), item);
}

void tst_ServerList::metaObjectOrder_data()
{
    QTest::addColumn<bool>("objectList");
    QTest::addColumn<QByteArray>("pushSignature");
    QTest::addColumn<QByteArray>("pushResult");

    QTest::newRow("ServerList") << false
                                << QByteArray("push_back_item(ServerItem&)") << QByteArray("void");
    QTest::newRow("ServerObjectList") << true
                                      << QByteArray("push_back_item(ServerObjectItem&)") << QByteArray("int");
}

// Both lists expose the same five signals and three slots, in one order.
void tst_ServerList::metaObjectOrder()
{
    QFETCH(bool, objectList);
    QFETCH(QByteArray, pushSignature);
    QFETCH(QByteArray, pushResult);

    // QTest runs the same checks once for each class, and this choice of meta-object is the only
    // thing that differs.
    const QMetaObject *meta = objectList ? &ServerObjectList::staticMetaObject : &ServerList::staticMetaObject;
    const QList<QByteArray> expected{ "pre_item_pushed_back()", "post_item_pushed_back()",
                                      "pre_item_removed(int)", "post_item_removed()",
                                      "signal_set_item(int)", pushSignature,
                                      "remove_item(int)", "remove_all()" };
    // Subtracting the offset counts only the methods each class declares itself, leaving out
    // QObject's, so each class must have exactly eight.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected.at(i));
        // The first five entries must be signals and the last three slots, so moving a declaration
        // across the signals/slots boundary fails here.
        QCOMPARE(method.methodType(), i < 5 ? QMetaMethod::Signal : QMetaMethod::Slot);
    }
    // Entry 5 is push_back_item, whose return type is void for ServerList and int for
    // ServerObjectList.
    QCOMPARE(meta->method(meta->methodOffset() + 5).typeName(), pushResult.constData());
    // Neither class declares any property of its own.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
}

// The GUI-less main runs the tests under a QCoreApplication; moc output is included because the
// test class is declared in this file.
QTEST_GUILESS_MAIN(tst_ServerList)
#include "tst_serverlist.moc"
