/*
 * Tests how ObjectRows lays out a ServerObjectList from infoObject values and how it expands or
 * collapses those rows. The helpers build objects whose devices are numbered from 1, render the
 * whole list to strings with rowTexts, and collect the rows whose isDeployed flag is set. The
 * build tests compare every row text against the expected list. The setDeployed tests start from
 * threeObjects, open some rows first, and then watch the list's change, insert and remove signals
 * during one call. Each test runs in a fresh TemporaryWorkingDir that init creates and cleanup
 * deletes.
 */
#include <QSignalSpy>
#include <QtTest>

#include "infoobject.h"
#include "objectrows.h"
#include "objectstate.h"
#include "rowtext.h"
#include "serverobjectlist.h"
#include "testsupport.h"

namespace {

// An object whose devices get the Modbus addresses 1, 2, 3, ...
infoObject object(const QString &name, int state, const QStringList &devices)
{
    infoObject result;
    result.name = name;
    result.state = state;
    // Addresses follow list order, so {"А", "Б"} gives А @1 and Б @2; an empty list gives an
    // object with no devices.
    for (int i = 0; i < devices.size(); ++i)
        result.devices.append({ devices.at(i), i + 1 });
    return result;
}

QStringList rows(const ServerObjectList &list)
{
    // Every row is turned into one string, so a whole list can be checked with a single QCOMPARE
    // and a failure prints the differing rows.
    return rowTexts(list, true);
}

QList<int> openRows(const ServerObjectList &list)
{
    // Row indexes come out in ascending order, so they compare directly with the expected lists in
    // setDeployed_data.
    QList<int> result;
    for (int row = 0; row < list.get_count(); ++row) {
        if (list.get_item(row).isDeployed)
            result << row;
    }
    return result;
}

QStringList withoutOpenFlags(QStringList rows)
{
    // Only the expanded flag is normalised, so a comparison of before and after still fails on any
    // other change to a row.
    for (QString &row : rows)
        row.replace(QStringLiteral(" open"), QStringLiteral(" shut"));
    return rows;
}

// A header with three devices (rows 0-3), a single device (row 4) and a
// header with two devices (rows 5-7).
QVector<infoObject> threeObjects()
{
    // The ids used in setDeployed_data rely on this fixed layout: 0 opens rows 0 to 3, 5 opens
    // rows 5 to 7, and row 4 has no header.
    return { object(QStringLiteral("Северная"), ObjectState::Reachable,
                    { QStringLiteral("Т1"), QStringLiteral("Т2"), QStringLiteral("Т3") }),
             object(QStringLiteral("РП-4"), ObjectState::Reachable, { QStringLiteral("Ввод") }),
             object(QStringLiteral("ТП-2"), ObjectState::Busy, { QStringLiteral("А"), QStringLiteral("Б") }) };
}

} // namespace

class tst_ObjectRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void build_data();
    void build();
    void rebuildingCollapsesEverything();
    void setDeployed_data();
    void setDeployed();

private:
    // Created anew in init for each test and deleted in cleanup.
    TemporaryWorkingDir *m_workDir = nullptr;
};

void tst_ObjectRows::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
}

void tst_ObjectRows::cleanup()
{
    delete m_workDir;
    // Reset so that a later cleanup without an init does not delete the directory twice.
    m_workDir = nullptr;
}

void tst_ObjectRows::build_data()
{
    QTest::addColumn<QVector<infoObject>>("objects");
    QTest::addColumn<QStringList>("expected");

    const int reachable = ObjectState::Reachable;
    QTest::newRow("no objects") << QVector<infoObject>() << QStringList();
    QTest::newRow("an object without devices has no row")
            << QVector<infoObject>{ object(QStringLiteral("Пустой"), reachable, {}) } << QStringList();
    QTest::newRow("one device: its own row, no header, no indent")
            << QVector<infoObject>{ object(QStringLiteral("РП-4"), reachable, { QStringLiteral("Ввод") }) }
            << QStringList{ "0 dev p-1 s1 shut РП-4|Ввод @1" };
    QTest::newRow("one unnamed device")
            << QVector<infoObject>{ object(QStringLiteral("РП-4"), reachable, { QString() }) }
            << QStringList{ "0 dev p-1 s1 shut РП-4| @1" };
    QTest::newRow("two devices: a header and its indented devices")
            << QVector<infoObject>{ object(QStringLiteral("ТП-2"), reachable,
                                           { QStringLiteral("А"), QStringLiteral("Б") }) }
            << QStringList{ "0 obj p-1 s0 shut |ТП-2 @0", "1 dev p0 s1 shut tab ТП-2|А @1",
                            "2 dev p0 s1 shut tab ТП-2|Б @2" };
    // In the expected rows, header rows always show s0, while each device carries its object's
    // state unchanged, including the value 7 that matches no named state.
    QTest::newRow("the object's state goes to every device, as given")
            << QVector<infoObject>{ object(QStringLiteral("Занят"), ObjectState::Busy,
                                           { QStringLiteral("А"), QStringLiteral("Б") }),
                                    object(QStringLiteral("Странный"), 7, { QStringLiteral("В") }),
                                    object(QStringLiteral("Нет связи"), ObjectState::Offline,
                                           { QStringLiteral("Г") }) }
            << QStringList{ "0 obj p-1 s0 shut |Занят @0", "1 dev p0 s2 shut tab Занят|А @1",
                            "2 dev p0 s2 shut tab Занят|Б @2", "3 dev p-1 s7 shut Странный|В @1",
                            "4 dev p-1 s0 shut Нет связи|Г @1" };
    // The empty object adds no row. The ТП-2 header lands on row 5, so its devices show p5, which
    // links them to that row.
    QTest::newRow("3, 1, 0 and 2 devices: ids equal rows, each device under its own header")
            << (threeObjects() << object(QStringLiteral("Пустой"), reachable, {}))
            << QStringList{ "0 obj p-1 s0 shut |Северная @0", "1 dev p0 s1 shut tab Северная|Т1 @1",
                            "2 dev p0 s1 shut tab Северная|Т2 @2", "3 dev p0 s1 shut tab Северная|Т3 @3",
                            "4 dev p-1 s1 shut РП-4|Ввод @1", "5 obj p-1 s0 shut |ТП-2 @0",
                            "6 dev p5 s2 shut tab ТП-2|А @1", "7 dev p5 s2 shut tab ТП-2|Б @2" };
}

// A header row only for an object with more than one device, its devices
// indented and linked to it, a single device alone under its object's name;
// every row starts collapsed and its id is its row number.
void tst_ObjectRows::build()
{
    QFETCH(QVector<infoObject>, objects);
    QFETCH(QStringList, expected);

    ServerObjectList list;
    ObjectRows::build(list, objects);
    QCOMPARE(rows(list), expected);
}

// A new list replaces every row: what was expanded comes back collapsed and
// ids start again from 0.
void tst_ObjectRows::rebuildingCollapsesEverything()
{
    ServerObjectList list;
    ObjectRows::build(list, threeObjects());
    // Expanding ids 0 and 5 opens 4 + 3 = 7 rows; the single device on row 4 stays shut.
    ObjectRows::setDeployed(list, 0, true);
    ObjectRows::setDeployed(list, 5, true);
    QCOMPARE(openRows(list).size(), 7);

    // With Северная removed, the rows are numbered again: ТП-2's header moves to row 1, its
    // devices point to p1, and everything is shut.
    QVector<infoObject> objects = threeObjects();
    objects.removeFirst();
    ObjectRows::build(list, objects);
    QCOMPARE(rows(list), (QStringList{ "0 dev p-1 s1 shut РП-4|Ввод @1", "1 obj p-1 s0 shut |ТП-2 @0",
                                       "2 dev p1 s2 shut tab ТП-2|А @1", "3 dev p1 s2 shut tab ТП-2|Б @2" }));
}

void tst_ObjectRows::setDeployed_data()
{
    // openedBefore lists ids expanded before the call being checked; announced lists the rows
    // expected from signal_set_item, in order; openAfter lists the rows left expanded afterwards.
    QTest::addColumn<QList<int>>("openedBefore");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("deployed");
    QTest::addColumn<QList<int>>("announced");
    QTest::addColumn<QList<int>>("openAfter");

    const QList<int> first{ 0, 1, 2, 3 };
    const QList<int> last{ 5, 6, 7 };
    const QList<int> none;

    QTest::newRow("expand the first object") << none << 0 << true << first << first;
    QTest::newRow("expand the last object") << none << 5 << true << last << last;
    QTest::newRow("expand while another is open") << QList<int>{ 0 } << 5 << true << last << (first + last);
    QTest::newRow("collapse one of two open") << QList<int>{ 0, 5 } << 0 << false << first << last;
    QTest::newRow("expand an open object") << QList<int>{ 0 } << 0 << true << none << first;
    QTest::newRow("collapse a collapsed object") << QList<int>{ 5 } << 0 << false << none << last;
    // Expanding id 2 beforehand opens only that device row, so expanding its header then announces
    // just rows 0, 1 and 3.
    QTest::newRow("a row already open is not announced again")
            << QList<int>{ 2 } << 0 << true << QList<int>{ 0, 1, 3 } << first;
    // Id 99 matches no row, so nothing is announced and rows 0 to 3 stay open.
    QTest::newRow("unknown id") << QList<int>{ 0 } << 99 << true << none << first;
    QTest::newRow("negative id") << none << -1 << true << none << none;
}

// Expanding or collapsing stores only the rows of that object, announces
// only those that really change, and never adds or removes a row.
void tst_ObjectRows::setDeployed()
{
    QFETCH(QList<int>, openedBefore);
    QFETCH(int, id);
    QFETCH(bool, deployed);
    QFETCH(QList<int>, announced);
    QFETCH(QList<int>, openAfter);

    ServerObjectList list;
    ObjectRows::build(list, threeObjects());
    for (int opened : openedBefore)
        ObjectRows::setDeployed(list, opened, true);
    // Taken after the pre-opening, so the later comparison sees only what the call under test
    // changed.
    const QStringList before = rows(list);

    // The spies are attached after building and pre-opening, so they count only the signals of the
    // single call below.
    QSignalSpy changed(&list, &ServerObjectList::signal_set_item);
    QSignalSpy inserted(&list, &ServerObjectList::pre_item_pushed_back);
    QSignalSpy removed(&list, &ServerObjectList::pre_item_removed);
    ObjectRows::setDeployed(list, id, deployed);

    QList<int> changedRows;
    // The first argument of signal_set_item is taken as the changed row's index.
    for (const QList<QVariant> &arguments : changed)
        changedRows << arguments.at(0).toInt();
    QCOMPARE(changedRows, announced);
    QCOMPARE(openRows(list), openAfter);
    QCOMPARE(withoutOpenFlags(rows(list)), withoutOpenFlags(before));
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
}

QTEST_GUILESS_MAIN(tst_ObjectRows)
#include "tst_objectrows.moc"
