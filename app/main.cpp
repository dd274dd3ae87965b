#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTranslator>
#include <QUrl>

#include "keepalive.h"
#include "loginuser.h"
#include "maincode.h"
#include "qmltypes.h"

namespace {

// A liveness limit in milliseconds from the environment, where tests set
// short ones; anything but a positive whole number leaves the default.
int limitFromEnvironment(const char *name, int defaultMs)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : defaultMs;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

    // The interface is Russian whatever the system's language: Qt's own
    // texts, such as the dialogs' standard buttons, follow it when Qt's
    // Russian translation is installed.
    QTranslator qtTranslation;
    if (qtTranslation.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                           QStringLiteral("_"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslation);
    registerQmlTypes();

    // The window is small and mostly still: Qt Quick's software renderer
    // draws it with a fraction of the memory an OpenGL context takes (on
    // machines without a GPU, several times as much). Qt's own
    // QT_QUICK_BACKEND still chooses another renderer when set.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    QQmlApplicationEngine engine;
    MainCode mainCode(engine.rootContext());
    mainCode.setLivenessLimits(
            limitFromEnvironment("RUROZI_PING_INTERVAL_MS", KeepAlive::DefaultPingIntervalMs),
            limitFromEnvironment("RUROZI_SILENCE_LIMIT_MS", KeepAlive::DefaultSilenceLimitMs),
            limitFromEnvironment("RUROZI_WAIT_LIMIT_MS", LoginUser::LoginWaitMs));
    mainCode.startFromArguments(argc, argv);

    const QUrl url(QStringLiteral("qrc:/main.qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject *obj, const QUrl &objUrl) {
            if (!obj && url == objUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(url);

    return app.exec();
}
