#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "testsupport.h"
#include "version.h"

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void brokenMainQmlExitsWithMinusOne();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void otherArgumentsOpenTheWindow_data();
    void otherArgumentsOpenTheWindow();
    void closingTheWindowLeavesQuietly();
};

namespace {

struct Finished
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end in the current directory; a crash fails the test.
Finished run(const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished finished;
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        qWarning() << program << arguments << "did not finish";
        return finished;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        qWarning() << program << arguments << "crashed:" << process.readAllStandardError();
    else
        finished.exitCode = process.exitCode();
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

} // namespace

// The real start-up code ends the process with exit code -1 when the main
// window cannot be created, without waiting for anything.
void tst_Startup::brokenMainQmlExitsWithMinusOne()
{
    TemporaryWorkingDir workDir;
    QVERIFY(workDir.isValid());

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(RUROZI_BROKEN_CLIENT_BIN), QStringList());
    QVERIFY(client.waitForStarted(10000));
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 255);
}

void tst_Startup::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    // The whole output when exact, else lines it must hold.
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QStringList>("expected");

    const QString client = QStringLiteral(RUROZI_CLIENT_BIN);
    const QString demoServer = QStringLiteral(RUROZI_DEMO_SERVER_BIN);
    QTest::newRow("client --version is the window title")
        << client << "--version" << true << QStringList{QStringLiteral(RUROZI_TITLE "\n")};
    QTest::newRow("client --help")
        << client << "--help" << false
        << QStringList{"Usage: rurozi-client\n",
                       "rurozi-client SERVER-ADDRESS SERVER-PORT LOGIN PASSWORD OBJECT-INDEX LOCAL-PORT\n",
                       "config/Servers", "QT_LOGGING_RULES", "rurozi.session", "rurozi.controller",
                       "rurozi.ui", "RUROZI_PING_INTERVAL_MS", "RUROZI_SILENCE_LIMIT_MS",
                       "RUROZI_WAIT_LIMIT_MS", "Exit codes:"};
    QTest::newRow("demo server --version")
        << demoServer << "--version" << true
        << QStringList{QStringLiteral("rurozi-demo-server " RUROZI_VERSION " " RUROZI_RELEASE_DATE "\n")};
    QTest::newRow("demo server --help")
        << demoServer << "--help" << false
        << QStringList{"rurozi-demo-server [options]", "--address", "--port", "--scenario", "--version",
                       "Exit codes:"};
}

// --help and --version answer on standard output and exit 0 with no display
// at all: the client must answer before Qt looks for one (it would abort).
void tst_Startup::helpAndVersionWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(bool, exact);
    QFETCH(QStringList, expected);
    TemporaryWorkingDir workDir;
    QVERIFY(workDir.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    const Finished finished = run(program, {argument}, environment);
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.err, QByteArray());
    const QString out = QString::fromUtf8(finished.out);
    if (exact) {
        QCOMPARE(out, expected.constFirst());
    } else {
        for (const QString &line : expected)
            QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral(" missing from:\n") + out));
    }
    // Nothing of the window's start: no server directory is made.
    QVERIFY(!QFileInfo::exists(QStringLiteral("config")));
}

void tst_Startup::otherArgumentsOpenTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("--help and another argument") << QStringList{"--help", "more"};
    QTest::newRow("--version and --help") << QStringList{"--version", "--help"};
    QTest::newRow("-h is not --help") << QStringList{"-h"};
    QTest::newRow("six arguments, the first --version")
        << QStringList{"--version", "8765", "demo", "demo", "1", "1502"};
}

// Only a lone --help or --version is answered: any other arguments go on to
// the window, which in this build cannot load and so ends with -1.
void tst_Startup::otherArgumentsOpenTheWindow()
{
    QFETCH(QStringList, arguments);
    TemporaryWorkingDir workDir;
    QVERIFY(workDir.isValid());

    const Finished finished = run(QStringLiteral(RUROZI_BROKEN_CLIENT_BIN), arguments);
    QCOMPARE(finished.exitCode, 255);
    QVERIFY2(!finished.out.contains("Usage:") && !finished.out.contains(RUROZI_VERSION),
             finished.out.constData());
}

// Closing the window ends the client with exit code 0, and none of the
// window's bindings outlives the controller it reads: QML has nothing to
// report on the way out.
void tst_Startup::closingTheWindowLeavesQuietly()
{
    TemporaryWorkingDir workDir;
    QVERIFY(workDir.isValid());

    const Finished finished = run(QStringLiteral(RUROZI_CLOSING_CLIENT_BIN), QStringList());
    QCOMPARE(finished.exitCode, 0);
    QVERIFY2(!finished.err.contains("qrc:/"), finished.err.constData());
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
