/*
 * Exercises ServerDirectory's add, edit, delete, port, login-remembering and reload paths, all
 * through the config/Servers file in the current working directory. Each test builds a Directory
 * helper, which loads with no file and then appends rows. Most tests then overwrite config/Servers
 * with a marker through markConfig, so a later read shows whether the command wrote the file.
 * Results are checked three ways: the returned message, the in-memory rows that listRows prints as
 * "id|name|ip|port|login", and the rows and port read back from the file. init() gives every test
 * function and every data row a fresh TemporaryWorkingDir, which cleanup() deletes.
 */
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "configtestsupport.h"
#include "serverdirectory.h"
#include "testsupport.h"

namespace {

// Marker text written over config/Servers before a command runs; if the file still reads back as
// exactly these bytes, the command did not write it.
const QByteArray kUntouched = "file as it was before the command";

// Overwrites the file with kUntouched. A failed open or a short write stops the whole run through
// qFatal instead of failing one row, since every later check of the file would then compare
// against the wrong bytes.
void markConfig()
{
    QFile file(QStringLiteral("config/Servers"));
    if (!file.open(QIODevice::WriteOnly) || file.write(kUntouched) != kUntouched.size())
        qFatal("cannot mark config/Servers");
}

// A directory loaded from no file (port 5000) that then holds the given
// "name|ip|port|login" rows (ids 0, 1, 2, ...).
class Directory
{
public:
    // The saveFailed spy is attached before load() and appendRows run, so any failure emitted
    // during setup is counted too, and every test expects the count to stay at zero.
    explicit Directory(const QStringList &existing)
        : failures(&directory, &ServerDirectory::saveFailed)
    {
        directory.load();
        appendRows(directory.list(), existing);
    }

    // Declared before list and failures so that it is constructed first; both of those read it
    // while they are initialized.
    ServerDirectory directory;
    ServerList *list = directory.list();
    QSignalSpy failures;
};

} // namespace

class tst_DirectoryCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void idsSurviveDeletion();
    void unchangedEditIsQuiet();
    void editSurvivesARestart();
    void rememberLoginSavesAKnownRowOnly();

private:
    // Owned here. QtTest calls init() and cleanup() around every test function and every data row,
    // so each row starts from its own empty directory.
    TemporaryWorkingDir *m_workDir = nullptr;
};

void tst_DirectoryCommands::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
}

void tst_DirectoryCommands::cleanup()
{
    delete m_workDir;
    m_workDir = nullptr;
}

void tst_DirectoryCommands::commands_data()
{
    // id is read only by edit and del, name and ip only by add and edit, and port by add, edit and
    // the port command. rewritten says whether config/Servers should differ from the marker
    // afterwards.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rowsAfter");
    QTest::addColumn<bool>("rewritten");

    // The same three servers as given to Directory and as listRows prints them, with ids 0 to 2 in
    // front. Only A has a login, and A and C share an address but not a port.
    const QStringList three{ "A|10.0.0.1|8080|оператор", "B|10.0.0.2|8080|", "C|10.0.0.1|9090|" };
    const QStringList threeRows{ "0|A|10.0.0.1|8080|оператор", "1|B|10.0.0.2|8080|", "2|C|10.0.0.1|9090|" };
    const QString noName = QStringLiteral("Имя сервера не задано");
    const QString noIp = QStringLiteral("Ip адрес сервера не задан");
    const QString noPort = QStringLiteral("Tcp порт не задан");
    const QString sameName = QStringLiteral("Сервер с таким именем уже есть");
    const QString sameAddress = QStringLiteral("Сервер с таким ip адресом и Tcp портом уже есть");
    const QString editError = QStringLiteral("Ошибка редактирования (!)");

    // Takes rows by value, so threeRows itself stays the same for the rows that follow.
    auto plus = [](QStringList rows, const QString &row) { return rows << row; };

    QTest::newRow("add to an empty directory") << QStringList() << "add" << 0 << "Новый" << "10.0.0.3" << "8080"
            << "" << QStringList{ "0|Новый|10.0.0.3|8080|" } << true;
    QTest::newRow("add appends with the next id and no login") << three << "add" << 0 << "Новый" << "10.0.0.3" << "8080"
            << "" << plus(threeRows, "3|Новый|10.0.0.3|8080|") << true;
    // Names are compared exactly: neither "a" nor " A" clashes with A.
    QTest::newRow("add: name differing in case only") << three << "add" << 0 << "a" << "10.0.0.9" << "1"
            << "" << plus(threeRows, "3|a|10.0.0.9|1|") << true;
    QTest::newRow("add: name with a leading space") << three << "add" << 0 << " A" << "10.0.0.9" << "1"
            << "" << plus(threeRows, "3| A|10.0.0.9|1|") << true;
    QTest::newRow("add: same address, other port") << three << "add" << 0 << "D" << "10.0.0.1" << "7070"
            << "" << plus(threeRows, "3|D|10.0.0.1|7070|") << true;
    // The port text is stored as typed, leading zero included, and add does not range-check it.
    QTest::newRow("add: port text with a leading zero") << three << "add" << 0 << "D" << "10.0.0.1" << "08080"
            << "" << plus(threeRows, "3|D|10.0.0.1|08080|") << true;
    QTest::newRow("add: spaces are not empty") << three << "add" << 0 << " " << " " << " "
            << "" << plus(threeRows, "3| | | |") << true;
    // With all three fields empty the name message wins, so the checks run name, then address,
    // then port. A refused add leaves both the list and the file as they were.
    QTest::newRow("add: all empty reports the name first") << three << "add" << 0 << "" << "" << ""
            << noName << threeRows << false;
    QTest::newRow("add: empty address") << three << "add" << 0 << "D" << "" << "" << noIp << threeRows << false;
    QTest::newRow("add: empty port") << three << "add" << 0 << "D" << "10.0.0.9" << "" << noPort << threeRows << false;
    QTest::newRow("add: existing name") << three << "add" << 0 << "B" << "10.0.0.9" << "1"
            << sameName << threeRows << false;
    QTest::newRow("add: existing address and port") << three << "add" << 0 << "D" << "10.0.0.2" << "8080"
            << sameAddress << threeRows << false;
    QTest::newRow("add: first clashing row decides (address)") << three << "add" << 0 << "C" << "10.0.0.1" << "8080"
            << sameAddress << threeRows << false;
    QTest::newRow("add: first clashing row decides (name)") << three << "add" << 0 << "A" << "10.0.0.2" << "8080"
            << sameName << threeRows << false;

    // The edited row keeps its id and its position between rows 0 and 2.
    QTest::newRow("edit changes and saves the row") << three << "edit" << 1 << "Б" << "10.0.0.5" << "1"
            << "" << QStringList{ threeRows.at(0), "1|Б|10.0.0.5|1|", threeRows.at(2) } << true;
    QTest::newRow("edit keeps the login") << three << "edit" << 0 << "A2" << "10.0.0.1" << "8080"
            << "" << QStringList{ "0|A2|10.0.0.1|8080|оператор", threeRows.at(1), threeRows.at(2) } << true;
    // A row is not compared with itself, so writing back its own name and address passes, and the
    // file is still rewritten.
    QTest::newRow("edit may keep its own name and address") << three << "edit" << 0 << "A" << "10.0.0.1" << "8080"
            << "" << threeRows << true;
    // Unlike add, edit does not refuse an empty name, address or port.
    QTest::newRow("edit stores empty texts") << three << "edit" << 2 << "" << "" << ""
            << "" << QStringList{ threeRows.at(0), threeRows.at(1), "2||||" } << true;
    QTest::newRow("edit to another row's name") << three << "edit" << 0 << "B" << "10.0.0.1" << "8080"
            << sameName << threeRows << false;
    QTest::newRow("edit to another row's address and port") << three << "edit" << 0 << "A" << "10.0.0.2" << "8080"
            << sameAddress << threeRows << false;
    // An id that no row has gives editError and writes nothing, even when the list is empty.
    QTest::newRow("edit an unknown id") << three << "edit" << 7 << "Z" << "10.0.0.9" << "1"
            << editError << threeRows << false;
    QTest::newRow("edit in an empty directory") << QStringList() << "edit" << 0 << "Z" << "10.0.0.9" << "1"
            << editError << QStringList() << false;

    QTest::newRow("delete keeps the other ids") << three << "del" << 1 << "" << "" << ""
            << "" << QStringList{ threeRows.at(0), threeRows.at(2) } << true;
    // remove reports nothing, and it saves even when no row has the id.
    QTest::newRow("delete an unknown id still saves") << three << "del" << 7 << "" << "" << ""
            << "" << threeRows << true;
    QTest::newRow("delete the last server") << QStringList{ "A|1|2|" } << "del" << 0 << "" << "" << ""
            << "" << QStringList() << true;

    const QString portRange = QStringLiteral("Порт должен быть числом от 1 до 65535");
    // The port command leaves the rows alone; only tcpPort and the port saved in the file change.
    QTest::newRow("port command saves") << three << "port" << 0 << "" << "" << "6001"
            << "" << threeRows << true;
    QTest::newRow("port: lowest") << three << "port" << 0 << "" << "" << "1" << "" << threeRows << true;
    QTest::newRow("port: highest") << three << "port" << 0 << "" << "" << "65535" << "" << threeRows << true;
    // Surrounding spaces are trimmed and a leading zero is read as decimal, so these rows store
    // 6002 and 502.
    QTest::newRow("port: spaces around") << three << "port" << 0 << "" << "" << " 6002 " << "" << threeRows << true;
    QTest::newRow("port: leading zero") << three << "port" << 0 << "" << "" << "0502" << "" << threeRows << true;
    QTest::newRow("port: zero") << three << "port" << 0 << "" << "" << "0" << portRange << threeRows << false;
    QTest::newRow("port: above the range") << three << "port" << 0 << "" << "" << "65536"
            << portRange << threeRows << false;
    QTest::newRow("port: far above the range") << three << "port" << 0 << "" << "" << "70000"
            << portRange << threeRows << false;
    // A value past the int range, a sign of either kind and any non-digit all give portRange, as
    // does any value outside 1 to 65535.
    QTest::newRow("port: beyond int") << three << "port" << 0 << "" << "" << "99999999999"
            << portRange << threeRows << false;
    QTest::newRow("port: negative") << three << "port" << 0 << "" << "" << "-1" << portRange << threeRows << false;
    QTest::newRow("port: plus sign") << three << "port" << 0 << "" << "" << "+80" << portRange << threeRows << false;
    QTest::newRow("port: letters") << three << "port" << 0 << "" << "" << "abc" << portRange << threeRows << false;
    QTest::newRow("port: digits and letters") << three << "port" << 0 << "" << "" << "80a" << portRange << threeRows << false;
    QTest::newRow("port: empty") << three << "port" << 0 << "" << "" << "" << portRange << threeRows << false;
}

// Each command checks in its own order, returns its message, changes the
// directory or the port only when it succeeds, and then rewrites the file
// with the whole in-memory directory and port; delete writes it always.
void tst_DirectoryCommands::commands()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, command);
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(QStringList, rowsAfter);
    QFETCH(bool, rewritten);

    Directory d(existing);
    // The marker goes on only after setup, so any write seen below comes from the command alone.
    markConfig();

    QString result;
    if (command == QLatin1String("add")) {
        result = d.directory.add(name, ip, port);
    } else if (command == QLatin1String("edit")) {
        result = d.directory.edit(id, name, ip, port);
    } else if (command == QLatin1String("del")) {
        // remove returns nothing, so result stays a default QString and delete rows carry no
        // message.
        d.directory.remove(id);
    } else {
        result = d.directory.setTypedTcpPort(port);
    }

    QCOMPARE(result, message);
    QCOMPARE(listRows(d.list), rowsAfter);
    // Only a successful port command may change the port, and trimmed().toInt() gives the value it
    // should hold: " 6002 " gives 6002 and "0502" gives 502. Every other row keeps the 5000 of a
    // directory loaded from no file.
    const bool portTaken = command == QLatin1String("port") && rewritten;
    QCOMPARE(d.directory.tcpPort(), portTaken ? port.trimmed().toInt() : 5000);
    QCOMPARE(d.failures.count(), 0);
    // A refused command must leave the marker bytes in place.
    if (!rewritten) {
        QCOMPARE(readConfig(), kUntouched);
        return;
    }
    int savedPort = 0;
    // The file is compared with rowsAfter passed through withoutIds, in the in-memory order, and
    // its port with the port held in memory.
    QCOMPARE(savedRows(&savedPort), withoutIds(rowsAfter));
    QCOMPARE(savedPort, d.directory.tcpPort());
}

// Ids of the remaining rows stay put after a deletion and are not reused.
void tst_DirectoryCommands::idsSurviveDeletion()
{
    Directory d({ "A|1|1|", "B|2|2|", "C|3|3|" });
    // After id 1 is removed, the new server gets id 3 rather than the freed 1, and editing id 1
    // then fails like any unknown id.
    d.directory.remove(1);
    QCOMPARE(d.directory.add(QStringLiteral("D"), QStringLiteral("4"), QStringLiteral("4")),
             QString());
    QCOMPARE(listRows(d.list), (QStringList{ "0|A|1|1|", "2|C|3|3|", "3|D|4|4|" }));
    QCOMPARE(d.directory.edit(1, QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("2")),
             QStringLiteral("Ошибка редактирования (!)"));
}

// An edit that changes nothing succeeds without a change announcement; a
// real edit announces its one row.
void tst_DirectoryCommands::unchangedEditIsQuiet()
{
    Directory d({ "A|1|1|", "B|2|2|" });
    // Spies on the per-row change signal of the list the directory holds.
    QSignalSpy changes(d.list, &ServerList::signal_set_item);
    QCOMPARE(d.directory.edit(1, QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("2")),
             QString());
    // Identical values still return success but emit no signal_set_item.
    QCOMPARE(changes.count(), 0);
    QCOMPARE(d.directory.edit(1, QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("3")),
             QString());
    QCOMPARE(changes.count(), 1);
    // The one signal carries 1, the id of B, which here is also its position.
    QCOMPARE(changes.at(0).at(0).toInt(), 1);
}

// An edited server is what the next start loads, without any other
// command saving after the edit.
void tst_DirectoryCommands::editSurvivesARestart()
{
    {
        // The inner scope destroys the first directory before the second loads, so only what was
        // written to config/Servers can reach next.
        Directory d({});
        QCOMPARE(d.directory.add(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("1")),
                 QString());
        QCOMPARE(d.directory.edit(0, QStringLiteral("A2"), QStringLiteral("2"), QStringLiteral("3")),
                 QString());
    }
    ServerDirectory next;
    next.load();
    // The reloaded row has id 0 and the edited name, address and port.
    QCOMPARE(listRows(next.list()), QStringList{ "0|A2|2|3|" });
}

// The login typed last is stored in its row and saved with the whole
// directory; an id that no row has changes nothing and writes nothing.
void tst_DirectoryCommands::rememberLoginSavesAKnownRowOnly()
{
    Directory d({ "A|1|1|старый", "B|2|2|" });
    markConfig();
    ServerItem server;
    // An unknown id returns false, and config/Servers still holds the marker.
    QVERIFY(!d.directory.rememberLogin(7, QStringLiteral("кто-то"), &server));
    QCOMPARE(readConfig(), kUntouched);

    // A known id returns true and fills server from that row, with the new login in place of the
    // earlier one.
    QVERIFY(d.directory.rememberLogin(0, QStringLiteral("оператор"), &server));
    QCOMPARE(server.id, 0);
    QCOMPARE(server.name, QStringLiteral("A"));
    QCOMPARE(server.login, QStringLiteral("оператор"));
    QCOMPARE(listRows(d.list), (QStringList{ "0|A|1|1|оператор", "1|B|2|2|" }));
    int port = 0;
    // The save writes the whole directory, so B's row appears as well, without ids.
    QCOMPARE(savedRows(&port), (QStringList{ "A|1|1|оператор", "B|2|2|" }));
    QCOMPARE(d.failures.count(), 0);
}

QTEST_GUILESS_MAIN(tst_DirectoryCommands)
#include "tst_directorycommands.moc"
