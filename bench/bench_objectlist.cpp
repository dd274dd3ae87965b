// The object list of a large server, from the moment its answer reaches the
// client to the rows of mc_serverObjList, then one expand, one collapse and
// a refresh with the same list.
//
//   rurozi-bench-objectlist model|window OBJECTS REPETITIONS
//
// A real MainCode with its LoginUser logs in to the scriptable FakeServer of
// the tests, in this process, over loopback. The getListObj_answer frame is
// encoded before the clock starts; the clock starts when the server hands it
// to its socket and stops when LoginUser's object-list signal has been
// handled by MainCode (its slot is connected first, so a slot connected here
// runs after the rows are in place). What is measured is the client's whole
// path: WebSocket frame, envelope, XOR, parsing and rows.
//
// "model": the object screen's model is created from QML exactly as the
// screen declares it (ServerObjectModel { list: mc_serverObjList }).
// "window": the real window is loaded instead, with the object screen
// showing; its ListView is attached as well.
//
// Every third object has three devices (a header row and three device rows),
// the others one. Expand and collapse are timed as the synchronous calls the
// screen makes on a header row. Each repetition starts from a fresh client.
// Also times, once per repetition, parseObjectList of the answer text alone,
// and the controller's slot alone with the parsed objects, so the total can
// be split. Prints one JSON line.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QScopedPointer>
#include <QTest>

#include <cstdio>

#include "fakeserver.h"
#include "infoobject.h"
#include "loginuser.h"
#include "maincode.h"
#include "qmltypes.h"
#include "serverobjectlist.h"
#include "testsupport.h"

namespace {

constexpr int WaitMs = 120000;

QList<QJsonObject> makeObjects(int count)
{
    const QStringList three { QStringLiteral("Защита линии Л-1"), QStringLiteral("Защита трансформатора Т-1"),
                              QStringLiteral("Регистратор аварийных событий") };
    const QStringList one { QStringLiteral("Терминал защиты") };
    QList<QJsonObject> objects;
    objects.reserve(count);
    for (int i = 0; i < count; ++i) {
        objects.append(FakeServer::object(QStringLiteral("ПС 110 кВ Объект №%1").arg(i + 1), 1 + i % 3,
                                          i % 3 == 0 ? three : one));
    }
    return objects;
}

int expectedRows(int objects)
{
    const int withThree = (objects + 2) / 3;
    return withThree * 4 + (objects - withThree);
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures
{
    QVector<double> list, expand, collapse, refresh, parse, slot;
    int rows = 0;
    int frameBytes = 0;
};

QString join(const QVector<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts.append(QString::number(v, 'f', 3));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool runOnce(bool window, const QList<QJsonObject> &objects, Figures *figures)
{
    TemporaryWorkingDir workingDir;
    FakeServer server;
    server.autoplay = true;
    server.acceptedLogin = QStringLiteral("bench");
    server.acceptedPassword = QStringLiteral("bench");

    QQmlApplicationEngine engine;
    MainCode mainCode(engine.rootContext());
    QScopedPointer<QObject> model;
    if (window) {
        engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
        if (engine.rootObjects().isEmpty())
            return false;
    } else {
        QQmlComponent component(&engine);
        component.setData("import ServerObject 1.0\nServerObjectModel { list: mc_serverObjList }", QUrl());
        model.reset(component.create(engine.rootContext()));
        if (!model)
            return false;
    }

    LoginUser *loginUser = mainCode.findChild<LoginUser *>();
    auto *rows = qobject_cast<ServerObjectList *>(
            engine.rootContext()->contextProperty(QStringLiteral("mc_serverObjList")).value<QObject *>());
    if (!loginUser || !rows)
        return false;
    int listsHandled = 0;
    QObject::connect(loginUser, &LoginUser::signal_info_objects, &engine, [&listsHandled] { ++listsHandled; });

    QByteArray port = QByteArray::number(server.port());
    char *argv[] = { const_cast<char *>("bench"), const_cast<char *>("127.0.0.1"), port.data(),
                     const_cast<char *>("bench"), const_cast<char *>("bench"), const_cast<char *>("-1"),
                     const_cast<char *>("5000") };
    mainCode.startFromArguments(7, argv);
    // The empty list that follows the login.
    if (!QTest::qWaitFor([&] { return listsHandled == 1; }, 10000))
        return false;

    using namespace ServerCodec;
    const QString answerText = objectListText(objects);
    const QJsonObject answer { { "op", "getListObj_answer" },
                               { "data", toByteString(xorWith(utf16be(answerText), server.key)) } };
    const QByteArray frame = QJsonDocument(answer).toJson();
    figures->frameBytes = frame.size();
    const int expected = expectedRows(objects.size());

    // A plain event loop, not QTest::qWaitFor: that one sleeps 10 ms between
    // its rounds of events, which a frame of many mebibytes needs several of.
    const auto deliver = [&](QVector<double> *into) {
        const int before = listsHandled;
        QEventLoop loop;
        QObject::connect(loginUser, &LoginUser::signal_info_objects, &loop, &QEventLoop::quit);
        QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        server.sendRaw(frame);
        loop.exec();
        if (listsHandled <= before)
            return false;
        into->append(msSince(timer));
        return rows->get_count() == expected;
    };

    if (!deliver(&figures->list))
        return false;
    figures->rows = rows->get_count();
    QTest::qWait(50); // lets a window draw the rows before the next step

    const int header = rows->get_item(0).id;
    QElapsedTimer timer;
    timer.start();
    mainCode.pslot_deployedObjectFromServer(header, true);
    figures->expand.append(msSince(timer));
    if (!rows->get_item(1).isDeployed)
        return false;
    QTest::qWait(50);

    timer.restart();
    mainCode.pslot_deployedObjectFromServer(header, false);
    figures->collapse.append(msSince(timer));
    QTest::qWait(50);

    if (!deliver(&figures->refresh))
        return false;

    timer.restart();
    const QVector<infoObject> parsed = parseObjectList(answerText);
    figures->parse.append(msSince(timer));

    timer.restart();
    QMetaObject::invokeMethod(&mainCode, "slot_loginUser_info_objects", Qt::DirectConnection,
                              Q_ARG(QVector<infoObject>, parsed));
    figures->slot.append(msSince(timer));
    return rows->get_count() == expected;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    registerQmlTypes();
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s model|window OBJECTS REPETITIONS\n", argv[0]);
        return 2;
    }
    const bool window = qstrcmp(argv[1], "window") == 0;
    const QList<QJsonObject> objects = makeObjects(QByteArray(argv[2]).toInt());
    const int repetitions = QByteArray(argv[3]).toInt();

    Figures figures;
    for (int i = 0; i < repetitions; ++i) {
        if (!runOnce(window, objects, &figures)) {
            std::fprintf(stderr, "repetition %d failed\n", i + 1);
            return 1;
        }
    }
    std::printf("{\"mode\": \"%s\", \"objects\": %d, \"rows\": %d, \"frame_bytes\": %d, \"list_ms\": %s, "
                "\"expand_ms\": %s, \"collapse_ms\": %s, \"refresh_ms\": %s, \"parse_ms\": %s, "
                "\"slot_ms\": %s}\n",
                window ? "window" : "model", objects.size(), figures.rows, figures.frameBytes,
                qPrintable(join(figures.list)), qPrintable(join(figures.expand)),
                qPrintable(join(figures.collapse)), qPrintable(join(figures.refresh)),
                qPrintable(join(figures.parse)), qPrintable(join(figures.slot)));
    return 0;
}
