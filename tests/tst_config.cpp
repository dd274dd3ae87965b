#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "configtestsupport.h"
#include "maincode.h"
#include "testsupport.h"

namespace {

const QString kSaveFailed = QStringLiteral(
        "Не удалось сохранить настройки в файл config/Servers. "
        "Изменения будут потеряны при закрытии программы.");

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(RUROZI_TEST_DATA "/config/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

bool writeConfig(const QByteArray &bytes)
{
    QDir().mkdir(QStringLiteral("config"));
    QFile file(QStringLiteral("config/Servers"));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Collects the texts of the messages the user sees (rising edges only).
class MessageLog : public QObject
{
public:
    explicit MessageLog(MainCode *mainCode)
    {
        connect(mainCode, &MainCode::showMessageChanged, this, [this, mainCode] {
            if (mainCode->showMessage())
                texts << mainCode->textMessage();
        });
    }
    QStringList texts;
};

enum class Blocker { PlainFileNamedConfig, ReadOnlyDirectory, ReadOnlyFile, FileSizeLimit };

// Makes every save fail in one way until it is lifted or goes out of scope.
class SaveBlocker
{
public:
    explicit SaveBlocker(Blocker kind)
        : mKind(kind)
    {
#ifdef Q_OS_UNIX
        switch (mKind) {
        case Blocker::PlainFileNamedConfig:
            break;
        case Blocker::ReadOnlyDirectory:
            chmod("config", 0555);
            break;
        case Blocker::ReadOnlyFile:
            chmod("config/Servers", 0444);
            break;
        case Blocker::FileSizeLimit:
            // A write past the limit fails with EFBIG, as on a full disk;
            // the signal that would end the process is ignored meanwhile.
            mOldHandler = signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &mOldLimit);
            rlimit limit = mOldLimit;
            limit.rlim_cur = 16;
            setrlimit(RLIMIT_FSIZE, &limit);
            break;
        }
#endif
    }
    ~SaveBlocker() { lift(); }

    void lift()
    {
        if (mLifted)
            return;
        mLifted = true;
#ifdef Q_OS_UNIX
        switch (mKind) {
        case Blocker::PlainFileNamedConfig:
            QFile::remove(QStringLiteral("config"));
            break;
        case Blocker::ReadOnlyDirectory:
            chmod("config", 0755);
            break;
        case Blocker::ReadOnlyFile:
            chmod("config/Servers", 0644);
            break;
        case Blocker::FileSizeLimit:
            setrlimit(RLIMIT_FSIZE, &mOldLimit);
            signal(SIGXFSZ, mOldHandler);
            break;
        }
#endif
    }

private:
    Blocker mKind;
    bool mLifted = false;
#ifdef Q_OS_UNIX
    rlimit mOldLimit{};
    void (*mOldHandler)(int) = nullptr;
#endif
};

} // namespace

Q_DECLARE_METATYPE(Blocker)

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
    void deletingTheLastServerKeepsThePort();
    void missingDirectoryIsCreatedAtSave();
    void failedSaveKeepsOldFileAndCarriesOn_data();
    void failedSaveKeepsOldFileAndCarriesOn();
    void failureIsReportedOncePerStreak();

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
    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    QVERIFY(QFileInfo(QStringLiteral("config")).isDir());
    QVERIFY(QDir(QStringLiteral("config")).isEmpty());
    QCOMPARE(mainCode.tcpPortInPO(), 5000);
    QCOMPARE(publishedServerList(engine)->get_count(), 0);

    QCOMPARE(mainCode.pslot_add_server(QStringLiteral("Главный"), QStringLiteral("10.0.0.1"),
                                       QStringLiteral("8080")),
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
    QTest::newRow("top-level array") << "top_level_array.json" << 5000 << QStringList();
    QTest::newRow("empty file") << "empty.json" << 5000 << QStringList();
    QTest::newRow("cut-off JSON") << "truncated.json" << 5000 << QStringList();
    QTest::newRow("Servers not an array") << "servers_not_array.json" << 6001 << QStringList();
    QTest::newRow("hand-made duplicates")
            << "duplicates.json" << 6001
            << QStringList{ "0|Двойник|10.0.0.1|8080|", "1|Двойник|10.0.0.1|8080|x" };
}

// The file is read once at construction: a member of the wrong type counts
// as missing, anything unreadable as no file, every entry is loaded as it
// stands with fresh ids from 0, and loading never rewrites the file.
void tst_Config::load()
{
    QFETCH(QString, file);
    QFETCH(int, port);
    QFETCH(QStringList, rowsLoaded);

    const QByteArray bytes = file.isEmpty() ? QByteArray() : fixture(file);
    if (!file.isEmpty())
        QVERIFY(writeConfig(bytes));

    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    QCOMPARE(mainCode.tcpPortInPO(), port);
    QCOMPARE(listRows(publishedServerList(engine)), rowsLoaded);
    QCOMPARE(readConfig(), bytes);
    QCOMPARE(mainCode.textMessage(), QString());
}

// A save writes the indented JSON with keys in ascending order, the server
// port as a JSON string and single line feeds, byte for byte.
void tst_Config::writtenFormIsByteExact()
{
    QVERIFY(writeConfig(fixture(QStringLiteral("two_servers.json"))));
    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    mainCode.setTcpPortInPO(6002);
    mainCode.pslot_set_tcp_port();
    QCOMPARE(readConfig(), fixture(QStringLiteral("written.json")));
}

// Deleting the last server writes an empty array and keeps the port.
void tst_Config::deletingTheLastServerKeepsThePort()
{
    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    QCOMPARE(mainCode.pslot_add_server(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")),
             QString());
    mainCode.pslot_del_server(0);
    QCOMPARE(readConfig(), fixture(QStringLiteral("written_empty.json")));
}

// A "config" directory removed while the program runs is made again by the
// next save.
void tst_Config::missingDirectoryIsCreatedAtSave()
{
    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    QVERIFY(QDir(QStringLiteral("config")).removeRecursively());
    mainCode.pslot_set_tcp_port();
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList());
    QCOMPARE(port, 5000);
    QCOMPARE(mainCode.textMessage(), QString());
}

void tst_Config::failedSaveKeepsOldFileAndCarriesOn_data()
{
    QTest::addColumn<Blocker>("blocker");
    QTest::addColumn<bool>("needsNonRoot");

    QTest::newRow("plain file named config") << Blocker::PlainFileNamedConfig << false;
    QTest::newRow("full disk (file size limit)") << Blocker::FileSizeLimit << false;
    QTest::newRow("read-only config directory") << Blocker::ReadOnlyDirectory << true;
    QTest::newRow("read-only Servers file") << Blocker::ReadOnlyFile << true;
}

// When the file cannot be written, the old file stays exactly as it was
// (no truncation, no stray temporary file), the directory and port work on
// in memory, the user is told once, and the next save after the cause is
// gone writes the whole in-memory state.
void tst_Config::failedSaveKeepsOldFileAndCarriesOn()
{
    QFETCH(Blocker, blocker);
    QFETCH(bool, needsNonRoot);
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
    } else {
        oldBytes = fixture(QStringLiteral("two_servers.json"));
        QVERIFY(writeConfig(oldBytes));
    }
    const QString blockedPath =
            blocker == Blocker::PlainFileNamedConfig ? QStringLiteral("config") : QStringLiteral("config/Servers");

    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    ServerList *list = publishedServerList(engine);
    const QStringList loaded = listRows(list);
    MessageLog messages(&mainCode);
    SaveBlocker block(blocker);

    mainCode.pslot_del_server(0);
    QCOMPARE(mainCode.pslot_add_server(QStringLiteral("Новый"), QStringLiteral("10.9.9.9"),
                                       QStringLiteral("7000")),
             QString());
    mainCode.setTcpPortInPO(7001);
    mainCode.pslot_set_tcp_port();

    QFile blockedFile(blockedPath);
    QVERIFY(blockedFile.open(QIODevice::ReadOnly));
    QCOMPARE(blockedFile.readAll(), oldBytes);
    blockedFile.close();
    if (QFileInfo(QStringLiteral("config")).isDir())
        QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{ "Servers" });
    QCOMPARE(messages.texts, QStringList{ kSaveFailed });
    QStringList expected = loaded.mid(1);
    expected << QStringLiteral("%1|Новый|10.9.9.9|7000|").arg(loaded.size());
    QCOMPARE(listRows(list), expected);
    QCOMPARE(mainCode.tcpPortInPO(), 7001);

    block.lift();
    mainCode.pslot_set_tcp_port();
    int port = 0;
    QCOMPARE(savedRows(&port), withoutIds(expected));
    QCOMPARE(port, 7001);
    QCOMPARE(messages.texts, QStringList{ kSaveFailed });
}

// One failure streak gives one message; a successful save ends the streak,
// so the next failure is reported again.
void tst_Config::failureIsReportedOncePerStreak()
{
    QFile plain(QStringLiteral("config"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QQmlEngine engine;
    MainCode mainCode(engine.rootContext());
    QCOMPARE(mainCode.tcpPortInPO(), 5000);
    QCOMPARE(publishedServerList(engine)->get_count(), 0);
    MessageLog messages(&mainCode);

    QCOMPARE(mainCode.pslot_add_server(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("1")),
             QString());
    mainCode.pslot_set_tcp_port();
    mainCode.pslot_del_server(5);
    QCOMPARE(messages.texts, QStringList{ kSaveFailed });

    QVERIFY(QFile::remove(QStringLiteral("config")));
    mainCode.pslot_set_tcp_port();
    mainCode.pslot_set_tcp_port();
    QCOMPARE(messages.texts, QStringList{ kSaveFailed });

    QVERIFY(QDir(QStringLiteral("config")).removeRecursively());
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    mainCode.pslot_set_tcp_port();
    mainCode.pslot_set_tcp_port();
    QCOMPARE(messages.texts, (QStringList{ kSaveFailed, kSaveFailed }));
}

QTEST_GUILESS_MAIN(tst_Config)
#include "tst_config.moc"
