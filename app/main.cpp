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

#include "maincode.h"
#include "qmltypes.h"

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
