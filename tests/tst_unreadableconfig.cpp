#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "configfile.h"
#include "configtestsupport.h"
#include "maincode.h"
#include "serverdirectory.h"
#include "testsupport.h"

namespace {

QString keptMessage(const QString &path)
{
    return QStringLiteral("Файл config/Servers не удалось прочитать. Он сохранён как %1, список серверов пуст.")
            .arg(path);
}

const QString kLeftAlone = QStringLiteral(
        "Файл config/Servers не удалось прочитать и переименовать. "
        "Список серверов пуст, изменения не будут сохранены.");

QStringList configEntries()
{
    return QDir(QStringLiteral("config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                    QDir::Name);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("cannot open ") + path.toUtf8();
}

bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

// A start of the program on damaged bytes: the directory loads them, then
// reports, then one command saves. Returns the report.
QString damagedStart(const QByteArray &bytes)
{
    if (!writeConfig(bytes))
        return QStringLiteral("cannot write config/Servers");
    ServerDirectory directory;
    QSignalSpy unreadable(&directory, &ServerDirectory::unreadableFile);
    directory.load();
    if (!unreadable.wait(5000) || unreadable.count() != 1)
        return QStringLiteral("no report");
    directory.save();
    return unreadable.at(0).at(0).toString();
}

} // namespace

class tst_UnreadableConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void damagedFileIsKeptAside_data();
    void damagedFileIsKeptAside();
    void specialFilesAreSetAsideUnread_data();
    void specialFilesAreSetAsideUnread();
    void earlierCopiesAreNeverReplaced();
    void damagedFileInReadOnlyFolderIsLeftAlone();
    void controllerShowsTheReport();

private:
    TemporaryWorkingDir *m_workDir = nullptr;
};

void tst_UnreadableConfig::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
}

void tst_UnreadableConfig::cleanup()
{
#ifdef Q_OS_UNIX
    chmod("config", 0755);
#endif
    delete m_workDir;
    m_workDir = nullptr;
}

void tst_UnreadableConfig::damagedFileIsKeptAside_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("noReadPermission");

    QTest::newRow("valid file with one stray byte at the end") << "stray_byte.json" << false;
    QTest::newRow("cut-off JSON") << "truncated.json" << false;
    QTest::newRow("binary garbage") << "garbage.bin" << false;
    QTest::newRow("array at the root") << "top_level_array.json" << false;
    QTest::newRow("empty file") << "empty.json" << false;
    QTest::newRow("valid file without read permission") << "two_servers.json" << true;
}

// A file that exists but cannot be read is renamed to Servers.unreadable
// with its bytes intact before anything can write, the directory starts
// empty on the default port, the user is told once (from the event loop,
// so a window made after the load still sees it), and saves write a fresh
// file beside the copy.
void tst_UnreadableConfig::damagedFileIsKeptAside()
{
    QFETCH(QString, fixture);
    QFETCH(bool, noReadPermission);
    if (noReadPermission && runningAsRoot())
        QSKIP("file permissions do not bind root");

    const QByteArray original = configFixture(fixture);
    QVERIFY(writeConfig(original));
#ifdef Q_OS_UNIX
    if (noReadPermission)
        QCOMPARE(chmod("config/Servers", 0200), 0);
#endif

    ServerDirectory directory;
    QSignalSpy unreadable(&directory, &ServerDirectory::unreadableFile);
    QSignalSpy failures(&directory, &ServerDirectory::saveFailed);
    directory.load();
    QCOMPARE(configEntries(), QStringList{ "Servers.unreadable" });
    QCOMPARE(directory.list()->get_count(), 0);
    QCOMPARE(directory.tcpPort(), 5000);
    QCOMPARE(unreadable.count(), 0);
    QVERIFY(unreadable.wait(5000));
    QCOMPARE(unreadable.at(0).at(0).toString(), keptMessage(QStringLiteral("config/Servers.unreadable")));

    QCOMPARE(directory.add(QStringLiteral("Новый"), QStringLiteral("10.0.0.7"), QStringLiteral("8080")), QString());
    directory.save();
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList{ "Новый|10.0.0.7|8080|" });
    QCOMPARE(port, 5000);
    QCOMPARE(configEntries(), (QStringList{ "Servers", "Servers.unreadable" }));
#ifdef Q_OS_UNIX
    if (noReadPermission)
        QCOMPARE(chmod("config/Servers.unreadable", 0600), 0);
#endif
    QCOMPARE(readFile(QStringLiteral("config/Servers.unreadable")), original);
    QCoreApplication::processEvents();
    QCOMPARE(unreadable.count(), 1);
    QCOMPARE(failures.count(), 0);
}

void tst_UnreadableConfig::specialFilesAreSetAsideUnread_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a named pipe") << "fifo";
    QTest::newRow("a link to an endless device") << "zero";
    QTest::newRow("a file over the size limit") << "large";
}

// A Servers that is no plain file, or one far too large, is never read (a
// pipe would hold the start for ever, a device or a huge file would fill
// memory): it is set aside unread like any damaged file.
void tst_UnreadableConfig::specialFilesAreSetAsideUnread()
{
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(QStringLiteral("config")));
#ifdef Q_OS_UNIX
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo("config/Servers", 0600), 0);
#endif
    if (kind == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), QStringLiteral("config/Servers")));
    if (kind == QLatin1String("large")) {
        QFile file(QStringLiteral("config/Servers"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(ConfigFile::MaxFileBytes + 1));
    }

    ServerDirectory directory;
    QSignalSpy unreadable(&directory, &ServerDirectory::unreadableFile);
    directory.load();
    QCOMPARE(directory.list()->get_count(), 0);
    QVERIFY(!QFileInfo(QStringLiteral("config/Servers")).exists());
    QVERIFY(QFileInfo(QStringLiteral("config/Servers.unreadable")).isSymLink()
            || QFileInfo::exists(QStringLiteral("config/Servers.unreadable")));
    QVERIFY(unreadable.wait(5000));
    QCOMPARE(unreadable.at(0).at(0).toString(), keptMessage(QStringLiteral("config/Servers.unreadable")));
}

// Each damaged start keeps its own copy: a name already taken gets the local
// time (and a number within the same second), and every copy still holds
// the bytes of its own start; the report names the copy.
void tst_UnreadableConfig::earlierCopiesAreNeverReplaced()
{
    const QByteArray starts[] = { configFixture(QStringLiteral("truncated.json")),
                                  configFixture(QStringLiteral("garbage.bin")),
                                  configFixture(QStringLiteral("stray_byte.json")) };
    const QRegularExpression stamped(QStringLiteral("^Servers\\.unreadable-\\d{8}-\\d{6}(-\\d+)?$"));
    QStringList kept;
    for (const QByteArray &bytes : starts) {
        const QString report = damagedStart(bytes);
        QStringList added = configEntries();
        added.removeOne(QStringLiteral("Servers"));
        for (const QString &earlier : qAsConst(kept))
            added.removeOne(earlier);
        QCOMPARE(added.size(), 1);
        const QString name = added.first();
        QVERIFY2(kept.isEmpty() ? name == QLatin1String("Servers.unreadable") : stamped.match(name).hasMatch(),
                 qPrintable(name));
        QCOMPARE(report, keptMessage(QStringLiteral("config/") + name));
        kept << name;
    }
    QCOMPARE(configEntries().size(), 4);
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(readFile(QStringLiteral("config/") + kept.at(i)), starts[i]);
}

// Where the folder is read-only, an unreadable file cannot be renamed; it is
// then never written over, although the file itself is writable, not even
// once the folder becomes writable again in the same run.
void tst_UnreadableConfig::damagedFileInReadOnlyFolderIsLeftAlone()
{
    if (runningAsRoot())
        QSKIP("file permissions do not bind root");
    const QByteArray original = configFixture(QStringLiteral("stray_byte.json"));
    QVERIFY(writeConfig(original));

    ServerDirectory directory;
    QSignalSpy unreadable(&directory, &ServerDirectory::unreadableFile);
    QSignalSpy failures(&directory, &ServerDirectory::saveFailed);
    {
        SaveBlocker block(Blocker::ReadOnlyDirectory);
        directory.load();
        QVERIFY(unreadable.wait(5000));
        QCOMPARE(unreadable.at(0).at(0).toString(), kLeftAlone);
        QCOMPARE(directory.add(QStringLiteral("Новый"), QStringLiteral("10.0.0.7"), QStringLiteral("8080")),
                 QString());
        directory.setTcpPort(7001);
        directory.save();
        QCOMPARE(readConfig(), original);
    }
    directory.save();
    QCOMPARE(readConfig(), original);
    QCOMPARE(configEntries(), QStringList{ "Servers" });
    QCOMPARE(listRows(directory.list()), QStringList{ "0|Новый|10.0.0.7|8080|" });
    QCoreApplication::processEvents();
    QCOMPARE(unreadable.count(), 1);
    QCOMPARE(failures.count(), 0);
}

// The window's banner tells the user, once the program runs, what became of
// the damaged file, as a failure.
void tst_UnreadableConfig::controllerShowsTheReport()
{
    QVERIFY(writeConfig(readFile(QStringLiteral(RUROZI_TEST_DATA "/config/stray_byte.json"))));
    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    QSignalSpy text(&mainCode, &MainCode::textMessageChanged);
    QVERIFY(text.wait(5000));
    QCOMPARE(mainCode.textMessage(), keptMessage(QStringLiteral("config/Servers.unreadable")));
    QVERIFY(mainCode.messageIsFailure());
    QCOMPARE(publishedServerList(engine)->get_count(), 0);
}

QTEST_GUILESS_MAIN(tst_UnreadableConfig)
#include "tst_unreadableconfig.moc"
