#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "configtestsupport.h"
#include "serverdirectory.h"
#include "testsupport.h"

namespace {

const QByteArray kUntouched = "file as it was before the command";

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
    explicit Directory(const QStringList &existing)
        : failures(&directory, &ServerDirectory::saveFailed)
    {
        directory.load();
        appendRows(directory.list(), existing);
    }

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
    void editReachesTheFileWithTheNextSave();
    void rememberLoginSavesAKnownRowOnly();

private:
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
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rowsAfter");
    QTest::addColumn<bool>("rewritten");

    const QStringList three{ "A|10.0.0.1|8080|оператор", "B|10.0.0.2|8080|", "C|10.0.0.1|9090|" };
    const QStringList threeRows{ "0|A|10.0.0.1|8080|оператор", "1|B|10.0.0.2|8080|", "2|C|10.0.0.1|9090|" };
    const QString noName = QStringLiteral("Имя сервера не задано");
    const QString noIp = QStringLiteral("Ip адрес сервера не задан");
    const QString noPort = QStringLiteral("Tcp порт не задан");
    const QString sameName = QStringLiteral("Сервер с таким именем уже есть");
    const QString sameAddress = QStringLiteral("Сервер с таким ip адресом и Tcp портом уже есть");
    const QString editError = QStringLiteral("Ошибка редактирования (!)");

    auto plus = [](QStringList rows, const QString &row) { return rows << row; };

    QTest::newRow("add to an empty directory") << QStringList() << "add" << 0 << "Новый" << "10.0.0.3" << "8080"
            << "" << QStringList{ "0|Новый|10.0.0.3|8080|" } << true;
    QTest::newRow("add appends with the next id and no login") << three << "add" << 0 << "Новый" << "10.0.0.3" << "8080"
            << "" << plus(threeRows, "3|Новый|10.0.0.3|8080|") << true;
    QTest::newRow("add: name differing in case only") << three << "add" << 0 << "a" << "10.0.0.9" << "1"
            << "" << plus(threeRows, "3|a|10.0.0.9|1|") << true;
    QTest::newRow("add: name with a leading space") << three << "add" << 0 << " A" << "10.0.0.9" << "1"
            << "" << plus(threeRows, "3| A|10.0.0.9|1|") << true;
    QTest::newRow("add: same address, other port") << three << "add" << 0 << "D" << "10.0.0.1" << "7070"
            << "" << plus(threeRows, "3|D|10.0.0.1|7070|") << true;
    QTest::newRow("add: port text with a leading zero") << three << "add" << 0 << "D" << "10.0.0.1" << "08080"
            << "" << plus(threeRows, "3|D|10.0.0.1|08080|") << true;
    QTest::newRow("add: spaces are not empty") << three << "add" << 0 << " " << " " << " "
            << "" << plus(threeRows, "3| | | |") << true;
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

    QTest::newRow("edit changes the row in memory only") << three << "edit" << 1 << "Б" << "10.0.0.5" << "1"
            << "" << QStringList{ threeRows.at(0), "1|Б|10.0.0.5|1|", threeRows.at(2) } << false;
    QTest::newRow("edit keeps the login") << three << "edit" << 0 << "A2" << "10.0.0.1" << "8080"
            << "" << QStringList{ "0|A2|10.0.0.1|8080|оператор", threeRows.at(1), threeRows.at(2) } << false;
    QTest::newRow("edit may keep its own name and address") << three << "edit" << 0 << "A" << "10.0.0.1" << "8080"
            << "" << threeRows << false;
    QTest::newRow("edit stores empty texts") << three << "edit" << 2 << "" << "" << ""
            << "" << QStringList{ threeRows.at(0), threeRows.at(1), "2||||" } << false;
    QTest::newRow("edit to another row's name") << three << "edit" << 0 << "B" << "10.0.0.1" << "8080"
            << sameName << threeRows << false;
    QTest::newRow("edit to another row's address and port") << three << "edit" << 0 << "A" << "10.0.0.2" << "8080"
            << sameAddress << threeRows << false;
    QTest::newRow("edit an unknown id") << three << "edit" << 7 << "Z" << "10.0.0.9" << "1"
            << editError << threeRows << false;
    QTest::newRow("edit in an empty directory") << QStringList() << "edit" << 0 << "Z" << "10.0.0.9" << "1"
            << editError << QStringList() << false;

    QTest::newRow("delete keeps the other ids") << three << "del" << 1 << "" << "" << ""
            << "" << QStringList{ threeRows.at(0), threeRows.at(2) } << true;
    QTest::newRow("delete an unknown id still saves") << three << "del" << 7 << "" << "" << ""
            << "" << threeRows << true;
    QTest::newRow("delete the last server") << QStringList{ "A|1|2|" } << "del" << 0 << "" << "" << ""
            << "" << QStringList() << true;

    QTest::newRow("port command saves") << three << "port" << 0 << "" << "" << "6001"
            << "" << threeRows << true;
    QTest::newRow("port command has no range check") << three << "port" << 0 << "" << "" << "70000"
            << "" << threeRows << true;
    QTest::newRow("port command takes negatives") << three << "port" << 0 << "" << "" << "-1"
            << "" << threeRows << true;
}

// Each command checks in its own order, returns its message, changes the
// directory only when it succeeds, and rewrites the file (with the whole
// in-memory directory and port) exactly when it is a save command.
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
    markConfig();

    QString result;
    if (command == QLatin1String("add")) {
        result = d.directory.add(name, ip, port);
    } else if (command == QLatin1String("edit")) {
        result = d.directory.edit(id, name, ip, port);
    } else if (command == QLatin1String("del")) {
        d.directory.remove(id);
    } else {
        d.directory.setTcpPort(port.toInt());
        d.directory.save();
    }

    QCOMPARE(result, message);
    QCOMPARE(listRows(d.list), rowsAfter);
    QCOMPARE(d.failures.count(), 0);
    if (!rewritten) {
        QCOMPARE(readConfig(), kUntouched);
        return;
    }
    int savedPort = 0;
    QCOMPARE(savedRows(&savedPort), withoutIds(rowsAfter));
    QCOMPARE(savedPort, command == QLatin1String("port") ? port.toInt() : 5000);
}

// Ids of the remaining rows stay put after a deletion and are not reused.
void tst_DirectoryCommands::idsSurviveDeletion()
{
    Directory d({ "A|1|1|", "B|2|2|", "C|3|3|" });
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
    QSignalSpy changes(d.list, &ServerList::signal_set_item);
    QCOMPARE(d.directory.edit(1, QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("2")),
             QString());
    QCOMPARE(changes.count(), 0);
    QCOMPARE(d.directory.edit(1, QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("3")),
             QString());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toInt(), 1);
}

// The file keeps an edited entry's old values until another command saves;
// then the edit is written along with that command's change.
void tst_DirectoryCommands::editReachesTheFileWithTheNextSave()
{
    Directory d({});
    QCOMPARE(d.directory.add(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("1")),
             QString());
    QCOMPARE(d.directory.edit(0, QStringLiteral("A2"), QStringLiteral("1"), QStringLiteral("1")),
             QString());
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList{ "A|1|1|" });
    QCOMPARE(d.directory.add(QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("2")),
             QString());
    QCOMPARE(savedRows(&port), (QStringList{ "A2|1|1|", "B|2|2|" }));
}

// The login typed last is stored in its row and saved with the whole
// directory; an id that no row has changes nothing and writes nothing.
void tst_DirectoryCommands::rememberLoginSavesAKnownRowOnly()
{
    Directory d({ "A|1|1|старый", "B|2|2|" });
    markConfig();
    ServerItem server;
    QVERIFY(!d.directory.rememberLogin(7, QStringLiteral("кто-то"), &server));
    QCOMPARE(readConfig(), kUntouched);

    QVERIFY(d.directory.rememberLogin(0, QStringLiteral("оператор"), &server));
    QCOMPARE(server.id, 0);
    QCOMPARE(server.name, QStringLiteral("A"));
    QCOMPARE(server.login, QStringLiteral("оператор"));
    QCOMPARE(listRows(d.list), (QStringList{ "0|A|1|1|оператор", "1|B|2|2|" }));
    int port = 0;
    QCOMPARE(savedRows(&port), (QStringList{ "A|1|1|оператор", "B|2|2|" }));
    QCOMPARE(d.failures.count(), 0);
}

QTEST_GUILESS_MAIN(tst_DirectoryCommands)
#include "tst_directorycommands.moc"
