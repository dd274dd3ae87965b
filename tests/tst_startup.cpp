#include <QProcess>
#include <QtTest>

#include "testsupport.h"

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void brokenMainQmlExitsWithMinusOne();
};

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

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
