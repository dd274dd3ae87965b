#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "configfile.h"
#include "configtestsupport.h"
#include "maincode.h"
#include "serverdirectory.h"
#include "testsupport.h"

namespace {

const QString kSaveFailed = QStringLiteral(
        "Не удалось сохранить настройки в файл config/Servers. "
        "Изменения будут потеряны при закрытии программы.");

QStringList configEntries()
{
    return QDir(QStringLiteral("config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class tst_Config : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCreatesOnlyTheDirectory();
    void load_data();
    void load();
    void writtenFormIsByteExact();
    void portForThisComputerRoundTrip_data();
    void portForThisComputerRoundTrip();
    void portForThisComputerIsSavedWhenSet();
    void secureEntries_data();
    void secureEntries();
    void trustedCertificateIsStoredWithItsEntry();
    void trustedCertificateFoundByHost_data();
    void trustedCertificateFoundByHost();
    void deletingTheLastServerKeepsThePort();
    void missingDirectoryIsCreatedAtSave();
    void failedSaveKeepsOldFileAndCarriesOn_data();
    void failedSaveKeepsOldFileAndCarriesOn();
    void failureIsReportedOncePerStreak();
    void readOnlyFolderIsWrittenInPlace();
    void controllerShowsTheFileAndItsFailures();

private:
    TemporaryWorkingDir *m_workDir = nullptr;
};

void tst_Config::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
}

void tst_Config::cleanup()
{
    delete m_workDir;
    m_workDir = nullptr;
}

// A first start leaves an empty "config" directory, an empty directory and
// port 5000; the first add writes that server with port 5000.
void tst_Config::firstStartCreatesOnlyTheDirectory()
{
    ServerDirectory directory;
    directory.load();
    QVERIFY(QFileInfo(QStringLiteral("config")).isDir());
    QVERIFY(configEntries().isEmpty());
    QCOMPARE(directory.tcpPort(), 5000);
    QCOMPARE(directory.list()->get_count(), 0);

    QCOMPARE(directory.add(QStringLiteral("Главный"), QStringLiteral("10.0.0.1"), QStringLiteral("8080")),
             QString());
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList{ "Главный|10.0.0.1|8080|" });
    QCOMPARE(port, 5000);
}

void tst_Config::load_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("rowsLoaded");

    QTest::newRow("no file") << QString() << 5000 << QStringList();
    QTest::newRow("two servers, keys in any order")
            << "two_servers.json" << 6001
            << QStringList{ "0|Главный|10.0.0.1|8080|оператор", "1|Резерв|srv.example.org|0443|" };
    QTest::newRow("server port as a JSON number")
            << "port_as_number.json" << 6001 << QStringList{ "0|Число|10.0.0.1||a", "1|Текст|10.0.0.1|8080|b" };
    QTest::newRow("TcpPort 12.5") << "tcpport_fraction.json" << 5000 << QStringList();
    QTest::newRow("TcpPort as a string") << "tcpport_string.json" << 5000 << QStringList();
    QTest::newRow("TcpPort 0") << "tcpport_zero.json" << 0 << QStringList();
    QTest::newRow("TcpPort negative") << "tcpport_negative.json" << -7 << QStringList();
    QTest::newRow("TcpPort beyond int") << "tcpport_beyond_int.json" << 5000 << QStringList();
    QTest::newRow("non-object elements and wrongly typed members")
            << "wrong_types.json" << 6001
            << QStringList{ "0||||", "1||||", "2||||", "3||||", "4||||", "5|Один|10.0.0.1|1|" };
    QTest::newRow("Servers not an array") << "servers_not_array.json" << 6001 << QStringList();
    QTest::newRow("hand-made duplicates")
            << "duplicates.json" << 6001
            << QStringList{ "0|Двойник|10.0.0.1|8080|", "1|Двойник|10.0.0.1|8080|x" };
}

// A member of the wrong type counts as missing, every entry is loaded as it
// stands with fresh ids from 0 in place of what the list held, and loading
// neither rewrites nor renames the file, nor reports anything.
void tst_Config::load()
{
    QFETCH(QString, file);
    QFETCH(int, port);
    QFETCH(QStringList, rowsLoaded);

    const QByteArray bytes = file.isEmpty() ? QByteArray() : configFixture(file);
    if (!file.isEmpty())
        QVERIFY(writeConfig(bytes));

    ServerDirectory directory;
    appendRows(directory.list(), { "Прежний|10.9.9.9|1|", "Второй|10.9.9.8|1|" });
    QSignalSpy failures(&directory, &ServerDirectory::saveFailed);
    QSignalSpy unreadable(&directory, &ServerDirectory::unreadableFile);
    directory.load();
    QCOMPARE(directory.tcpPort(), port);
    QCOMPARE(listRows(directory.list()), rowsLoaded);
    QCOMPARE(readConfig(), bytes);
    QCOMPARE(configEntries(), file.isEmpty() ? QStringList() : QStringList{ "Servers" });
    QCoreApplication::processEvents();
    QCOMPARE(failures.count(), 0);
    QCOMPARE(unreadable.count(), 0);
}

// A save writes the indented JSON with keys in ascending order, the server
// port as a JSON string and single line feeds, byte for byte.
void tst_Config::writtenFormIsByteExact()
{
    ConfigFile::Contents contents;
    QVERIFY(ConfigFile::decode(configFixture(QStringLiteral("two_servers.json")), 0, &contents));
    contents.tcpPort = 6002;
    const QByteArray written = configFixture(QStringLiteral("written.json"));
    QCOMPARE(ConfigFile::encode(contents), written);
    QVERIFY(ConfigFile::write(contents));
    QCOMPARE(readConfig(), written);
}

void tst_Config::portForThisComputerRoundTrip_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<QString>("writtenBack");

    QTest::newRow("without the field") << "written.json" << false << "written.json";
    QTest::newRow("set") << "written_local_only.json" << true << "written_local_only.json";
    QTest::newRow("false is left out") << "local_only_false.json" << false << "written.json";
    QTest::newRow("a string is not true") << "local_only_string.json" << false << "written.json";
}

// Only JSON true keeps the ПО's port to this computer; a file without the
// field (every file from before it) loads as open to the network and is
// written back byte for byte, the servers and the port unchanged.
void tst_Config::portForThisComputerRoundTrip()
{
    QFETCH(QString, file);
    QFETCH(bool, localOnly);
    QFETCH(QString, writtenBack);

    QVERIFY(writeConfig(configFixture(file)));
    ServerDirectory directory;
    directory.load();
    QCOMPARE(directory.tcpPortLocalOnly(), localOnly);
    QCOMPARE(directory.tcpPort(), 6002);
    QCOMPARE(directory.list()->get_count(), 2);
    directory.save();
    QCOMPARE(readConfig(), configFixture(writtenBack));
}

// Setting and clearing the choice saves at once: the field appears after
// the port, and clearing it gives the file without it again.
void tst_Config::portForThisComputerIsSavedWhenSet()
{
    QVERIFY(writeConfig(configFixture(QStringLiteral("written.json"))));
    ServerDirectory directory;
    directory.load();
    directory.setTcpPortLocalOnly(true);
    QCOMPARE(readConfig(), configFixture(QStringLiteral("written_local_only.json")));
    directory.setTcpPortLocalOnly(false);
    QCOMPARE(readConfig(), configFixture(QStringLiteral("written.json")));
}

namespace {

const QString kFingerprint =
        QStringLiteral("3f1c0e5a9b7d2e4f6a8c1b3d5e7f9a0b2c4d6e8f0a1b3c5d7e9f1a2b4c6d8e0f");

// "name|secure|fingerprint" per entry, secure as "tls" or "-".
QStringList transportRows(const ServerList *list)
{
    QStringList rows;
    for (const ServerItem &item : list->get_items())
        rows << item.name + (item.secure ? QStringLiteral("|tls|") : QStringLiteral("|-|"))
                        + item.trustedCertificate;
    return rows;
}

} // namespace

void tst_Config::secureEntries_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("writtenBack");

    QTest::newRow("file from before: ws:// and written back as it was")
            << "written.json" << QStringList{ "Главный|-|", "Резерв|-|" } << "written.json";
    QTest::newRow("file from before in another layout: the same entries")
            << "two_servers.json" << QStringList{ "Главный|-|", "Резерв|-|" } << QString();
    QTest::newRow("secure entries and a trusted certificate round-trip")
            << "written_secure.json"
            << QStringList{ "Главный|tls|" + kFingerprint, "Резерв|tls|", "Открытый|-|" }
            << "written_secure.json";
    QTest::newRow("wrongly typed flags are secure, malformed digests are left out")
            << "secure_wrong_types.json"
            << QStringList{ "Строка|tls|", "Число|tls|", "Ложь|-|", "Заглавные|tls|" + kFingerprint,
                            "Пустой|-|" }
            << QString();
}

// Only a missing, false or null flag leaves an entry plain (a damaged flag
// fails towards TLS) and only 64 hex digits (kept in lower case) are a
// trusted certificate; an entry without either is plain
// ws:// and is written back without the keys, so an older file keeps its
// bytes, and every file is written back with the same entries.
void tst_Config::secureEntries()
{
    QFETCH(QString, file);
    QFETCH(QStringList, entries);
    QFETCH(QString, writtenBack);

    QVERIFY(writeConfig(configFixture(file)));
    ServerDirectory directory;
    directory.load();
    QCOMPARE(transportRows(directory.list()), entries);
    const QStringList rows = listRows(directory.list());
    directory.save();
    if (!writtenBack.isEmpty())
        QCOMPARE(readConfig(), configFixture(writtenBack));
    ServerDirectory reloaded;
    reloaded.load();
    QCOMPARE(listRows(reloaded.list()), rows);
    QCOMPARE(transportRows(reloaded.list()), entries);
}

void tst_Config::trustedCertificateFoundByHost_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("IPv6 in brackets") << "::1" << "[::1]" << true;
    QTest::newRow("IPv6 stored in brackets") << "[::1]" << "::1" << true;
    QTest::newRow("IPv6 spelt in full") << "0:0:0:0:0:0:0:1" << "::1" << true;
    QTest::newRow("IPv6 in capitals") << "FE80::A" << "fe80::a" << true;
    QTest::newRow("host name in another case") << "Relay.Example.org" << "relay.example.ORG" << true;
    QTest::newRow("IPv4 and IPv6 loopback") << "::1" << "127.0.0.1" << false;
    QTest::newRow("mapped IPv4") << "::ffff:10.0.0.1" << "10.0.0.1" << false;
    QTest::newRow("another address") << "10.0.0.1" << "10.0.0.2" << false;
    QTest::newRow("name against address") << "localhost" << "127.0.0.1" << false;
}

// The six-argument start finds the certificate trusted for its server
// however the address is written there (brackets, case, IPv6 spelling), but
// never the one of another address.
void tst_Config::trustedCertificateFoundByHost()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);

    ServerDirectory directory;
    directory.load();
    QCOMPARE(directory.add(QStringLiteral("A"), stored, QStringLiteral("443"), true), QString());
    QVERIFY(directory.trustCertificate(0, kFingerprint));
    QCOMPARE(directory.trustedCertificate(asked, 443), found ? kFingerprint : QString());
}

// A trusted certificate is saved at once with its entry and found by the
// address and port (compared as numbers); editing the address or the port
// forgets it, editing the name keeps it, and clearing «TLS» saves the entry
// as plain ws:// again.
void tst_Config::trustedCertificateIsStoredWithItsEntry()
{
    ServerDirectory directory;
    directory.load();
    QCOMPARE(directory.add(QStringLiteral("A"), QStringLiteral("10.0.0.1"), QStringLiteral("0443"), true),
             QString());
    QVERIFY(directory.trustCertificate(0, kFingerprint));
    QVERIFY(!directory.trustCertificate(7, kFingerprint));
    QCOMPARE(directory.trustedCertificate(QStringLiteral("10.0.0.1"), 443), kFingerprint);
    QCOMPARE(directory.trustedCertificate(QStringLiteral("10.0.0.1"), 444), QString());

    ServerDirectory reloaded;
    reloaded.load();
    QCOMPARE(transportRows(reloaded.list()), QStringList{ "A|tls|" + kFingerprint });

    QCOMPARE(directory.edit(0, QStringLiteral("B"), QStringLiteral("10.0.0.1"), QStringLiteral("0443"), true),
             QString());
    QCOMPARE(transportRows(directory.list()), QStringList{ "B|tls|" + kFingerprint });
    QCOMPARE(directory.edit(0, QStringLiteral("B"), QStringLiteral("10.0.0.2"), QStringLiteral("0443"), true),
             QString());
    QCOMPARE(transportRows(directory.list()), QStringList{ "B|tls|" });
    QCOMPARE(directory.edit(0, QStringLiteral("B"), QStringLiteral("10.0.0.2"), QStringLiteral("0443")),
             QString());
    reloaded.load();
    QCOMPARE(transportRows(reloaded.list()), QStringList{ "B|-|" });
    QVERIFY(!readConfig().contains("Secure"));
}

// Deleting the last server writes an empty array and keeps the port.
void tst_Config::deletingTheLastServerKeepsThePort()
{
    ServerDirectory directory;
    directory.load();
    QCOMPARE(directory.add(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")), QString());
    directory.remove(0);
    QCOMPARE(readConfig(), configFixture(QStringLiteral("written_empty.json")));
}

// A "config" directory removed while the program runs is made again by the
// next save.
void tst_Config::missingDirectoryIsCreatedAtSave()
{
    ServerDirectory directory;
    directory.load();
    QSignalSpy failures(&directory, &ServerDirectory::saveFailed);
    QVERIFY(QDir(QStringLiteral("config")).removeRecursively());
    directory.save();
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList());
    QCOMPARE(port, 5000);
    QCOMPARE(failures.count(), 0);
}

void tst_Config::failedSaveKeepsOldFileAndCarriesOn_data()
{
    QTest::addColumn<Blocker>("blocker");
    QTest::addColumn<bool>("needsNonRoot");
    QTest::addColumn<bool>("fileBefore");

    QTest::newRow("plain file named config") << Blocker::PlainFileNamedConfig << false << true;
    QTest::newRow("full disk (file size limit)") << Blocker::FileSizeLimit << false << true;
    QTest::newRow("read-only config directory, no Servers yet") << Blocker::ReadOnlyDirectory << true << false;
    QTest::newRow("read-only Servers file") << Blocker::ReadOnlyFile << true << true;
}

// When the file cannot be written, the old file stays exactly as it was, or
// absent (no truncation, no stray temporary file), the directory and port work on
// in memory, the failure is reported once, and the next save after the
// cause is gone writes the whole in-memory state.
void tst_Config::failedSaveKeepsOldFileAndCarriesOn()
{
    QFETCH(Blocker, blocker);
    QFETCH(bool, needsNonRoot);
    QFETCH(bool, fileBefore);
#ifdef Q_OS_UNIX
    if (needsNonRoot && geteuid() == 0)
        QSKIP("file permissions do not bind root");
#else
    QSKIP("needs POSIX permissions and limits");
#endif

    QByteArray oldBytes;
    if (blocker == Blocker::PlainFileNamedConfig) {
        oldBytes = "not a directory";
        QFile plain(QStringLiteral("config"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write(oldBytes);
    } else if (fileBefore) {
        oldBytes = configFixture(QStringLiteral("two_servers.json"));
        QVERIFY(writeConfig(oldBytes));
    }
    const QString blockedPath =
            blocker == Blocker::PlainFileNamedConfig ? QStringLiteral("config") : QStringLiteral("config/Servers");

    ServerDirectory directory;
    directory.load();
    const QStringList loaded = listRows(directory.list());
    QSignalSpy failures(&directory, &ServerDirectory::saveFailed);
    SaveBlocker block(blocker);

    directory.remove(0);
    QCOMPARE(directory.add(QStringLiteral("Новый"), QStringLiteral("10.9.9.9"), QStringLiteral("7000")),
             QString());
    directory.setTcpPort(7001);
    directory.save();

    QFile blockedFile(blockedPath);
    QCOMPARE(blockedFile.exists(), fileBefore);
    if (fileBefore) {
        QVERIFY(blockedFile.open(QIODevice::ReadOnly));
        QCOMPARE(blockedFile.readAll(), oldBytes);
        blockedFile.close();
    }
    if (QFileInfo(QStringLiteral("config")).isDir())
        QCOMPARE(configEntries(), fileBefore ? QStringList{ "Servers" } : QStringList());
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), kSaveFailed);
    QStringList expected = loaded.mid(1);
    expected << QStringLiteral("%1|Новый|10.9.9.9|7000|").arg(loaded.size());
    QCOMPARE(listRows(directory.list()), expected);
    QCOMPARE(directory.tcpPort(), 7001);

    block.lift();
    directory.save();
    int port = 0;
    QCOMPARE(savedRows(&port), withoutIds(expected));
    QCOMPARE(port, 7001);
    QCOMPARE(failures.count(), 1);
}

// One failure streak gives one report; a successful save ends the streak,
// so the next failure is reported again.
void tst_Config::failureIsReportedOncePerStreak()
{
    QFile plain(QStringLiteral("config"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    ServerDirectory directory;
    directory.load();
    QCOMPARE(directory.tcpPort(), 5000);
    QCOMPARE(directory.list()->get_count(), 0);
    QSignalSpy failures(&directory, &ServerDirectory::saveFailed);

    QCOMPARE(directory.add(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("1")), QString());
    directory.save();
    directory.remove(5);
    QCOMPARE(failures.count(), 1);

    QVERIFY(QFile::remove(QStringLiteral("config")));
    directory.save();
    directory.save();
    QCOMPARE(failures.count(), 1);

    QVERIFY(QDir(QStringLiteral("config")).removeRecursively());
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    directory.save();
    directory.save();
    QCOMPARE(failures.count(), 2);
    QCOMPARE(failures.at(1).at(0).toString(), kSaveFailed);
}

// In a read-only folder a writable Servers is written in place, whole, with
// no temporary file left behind.
void tst_Config::readOnlyFolderIsWrittenInPlace()
{
#ifdef Q_OS_UNIX
    if (geteuid() == 0)
        QSKIP("file permissions do not bind root");
#else
    QSKIP("needs POSIX permissions");
#endif
    QVERIFY(writeConfig(configFixture(QStringLiteral("two_servers.json"))));
    ServerDirectory directory;
    directory.load();
    QSignalSpy failures(&directory, &ServerDirectory::saveFailed);
    SaveBlocker block(Blocker::ReadOnlyDirectory);

    directory.remove(0);
    directory.setTcpPort(7001);
    directory.save();
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList{ "Резерв|srv.example.org|0443|" });
    QCOMPARE(port, 7001);
    QCOMPARE(configEntries(), QStringList{ "Servers" });
    QCOMPARE(failures.count(), 0);
}

// The controller publishes the loaded directory and port, saves the port it
// is given, and shows a failed save's report in the banner as a failure.
void tst_Config::controllerShowsTheFileAndItsFailures()
{
    QVERIFY(writeConfig(configFixture(QStringLiteral("two_servers.json"))));
    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    QCOMPARE(mainCode.tcpPortInPO(), 6001);
    QCOMPARE(listRows(publishedServerList(engine)),
             (QStringList{ "0|Главный|10.0.0.1|8080|оператор", "1|Резерв|srv.example.org|0443|" }));

    QSignalSpy portChanges(&mainCode, &MainCode::tcpPortInPOChanged);
    mainCode.setTcpPortInPO(7001);
    QCOMPARE(portChanges.count(), 1);
    QCOMPARE(mainCode.tcpPortInPO(), 7001);
    mainCode.pslot_set_tcp_port();
    int port = 0;
    savedRows(&port);
    QCOMPARE(port, 7001);

    QStringList shown;
    QList<bool> failures;
    connect(&mainCode, &MainCode::showMessageChanged, this, [&] {
        if (!mainCode.showMessage())
            return;
        shown << mainCode.textMessage();
        failures << mainCode.messageIsFailure();
    });
    SaveBlocker block(Blocker::FileSizeLimit);
    mainCode.pslot_del_server(0);
    mainCode.pslot_set_tcp_port();
    QCOMPARE(shown, QStringList{ kSaveFailed });
    QCOMPARE(failures, QList<bool>{ true });
}

QTEST_GUILESS_MAIN(tst_Config)
#include "tst_config.moc"
