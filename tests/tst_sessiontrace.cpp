#include <QtTest>

#include "sessiontrace.h"

namespace {

struct Logged
{
    QtMsgType type;
    QString category;
    QString message;
};

QList<Logged> *gLogged = nullptr;

void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    gLogged->append({ type, QString::fromLatin1(context.category), message });
}

// What a handler receives for the parts, once from trace() and once from
// QDebug with the same category: both must be the same line.
template <typename... Parts>
QList<Logged> bothWays(const Parts &...parts)
{
    QList<Logged> logged;
    gLogged = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    trace(parts...);
    {
        QDebug stream = QMessageLogger().debug(lcSession());
        (stream << ... << parts);
    }
    qInstallMessageHandler(previous);
    gLogged = nullptr;
    return logged;
}

} // namespace

class tst_SessionTrace : public QObject
{
    Q_OBJECT

private slots:
    void linesAsQDebugWritesThem_data();
    void linesAsQDebugWritesThem();
    void otherPartsGoThroughQDebug();
};

void tst_SessionTrace::linesAsQDebugWritesThem_data()
{
    QTest::addColumn<QString>("detail");
    QTest::newRow("operation") << "transfer";
    QTest::newRow("empty") << "";
    QTest::newRow("spaces and punctuation") << " a b ~!@#$%^&*()_+{}|:<>?`-=[];',./ ";
    QTest::newRow("double quote") << "say \"hi\"";
    QTest::newRow("backslash") << "C:\\dir";
    QTest::newRow("control characters") << "tab\there\nnew line\x01";
    QTest::newRow("cyrillic") << "Сервер не отвечает";
    QTest::newRow("delete and latin-1") << QStringLiteral("\x7f\u00e9");
}

// Lines built directly are the very lines QDebug makes, with the session's
// category, whether a string is plain or needs QDebug's escapes.
void tst_SessionTrace::linesAsQDebugWritesThem()
{
    QFETCH(QString, detail);
    for (const QList<Logged> &logged :
         { bothWays("Operation:", detail), bothWays("LoginUser::slot - start"),
           bothWays(static_cast<const char *>("Where"), "- stop"), bothWays("", detail, "") }) {
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged.at(0).type, QtDebugMsg);
        QCOMPARE(logged.at(0).category, QStringLiteral("rurozi.session"));
        QCOMPARE(logged.at(0).category, logged.at(1).category);
        QCOMPARE(logged.at(0).message, logged.at(1).message);
    }
}

// Numbers and enumerations keep QDebug's own form.
void tst_SessionTrace::otherPartsGoThroughQDebug()
{
    const QList<Logged> logged = bothWays("Where - start:", QAbstractSocket::ConnectedState, 42, QByteArray("x"));
    QCOMPARE(logged.size(), 2);
    QCOMPARE(logged.at(0).message, logged.at(1).message);
    QCOMPARE(logged.at(0).category, QStringLiteral("rurozi.session"));
}

QTEST_GUILESS_MAIN(tst_SessionTrace)
#include "tst_sessiontrace.moc"
