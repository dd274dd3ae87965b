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

#include <cstdio>
#include <cstring>
#include <memory>

#include "environmentcertificates.h"
#include "keepalive.h"
#include "loginuser.h"
#include "maincode.h"
#include "qmltypes.h"
#include "version.h"

namespace {

// What --help prints, with the default limits filled in; the manual page
// rurozi-client(1) says the same at length.
const char HelpText[] =
    "Usage: rurozi-client\n"
    "       rurozi-client SERVER-ADDRESS SERVER-PORT LOGIN PASSWORD OBJECT-INDEX LOCAL-PORT\n"
    "       rurozi-client --help | --version\n"
    "\n"
    "Lets the configuration software of the devices (the ПО) talk to a remote device\n"
    "through a session with a central server. Without arguments the window opens on the\n"
    "server list. With the six arguments the client logs in to the server by itself,\n"
    "opens the object at OBJECT-INDEX (0 is the first) of the server's object list and\n"
    "listens for the ПО on LOCAL-PORT (all interfaces). Any other number of\n"
    "arguments opens the window as without them. SERVER-ADDRESS may start with wss://\n"
    "(TLS, the server's certificate checked) or ws://; a bare address means ws://.\n"
    "\n"
    "Files: config/Servers under the working directory keeps the server directory and\n"
    "the last login (never the password). Started from the desktop menu, the client\n"
    "works in $XDG_DATA_HOME/rurozi-client (by default ~/.local/share/rurozi-client).\n"
    "\n"
    "Environment:\n"
    "  QT_LOGGING_RULES         the trace on standard error, by category: rurozi.session\n"
    "                           (on by default), rurozi.controller (off), rurozi.ui (on),\n"
    "                           e.g. \"rurozi.session.debug=false;rurozi.controller.debug=true\"\n"
    "  RUROZI_PING_INTERVAL_MS  milliseconds between pings to the server (%1)\n"
    "  RUROZI_SILENCE_LIMIT_MS  milliseconds without a word from the server before the\n"
    "                           session is taken for lost (%2)\n"
    "  RUROZI_WAIT_LIMIT_MS     milliseconds the login and the device connection may take\n"
    "                           (%3)\n"
    "  SSL_CERT_FILE, SSL_CERT_DIR\n"
    "                           CA certificates trusted for wss:// besides the system's\n"
    "  https_proxy, http_proxy, no_proxy\n"
    "                           the proxy for wss:// and ws:// servers\n"
    "\n"
    "Exit codes: 0 the window was closed, 255 the window could not be created (a QML\n"
    "module missing, say).\n";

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
    // Answered before any application object exists: QGuiApplication needs
    // a display, and a terminal without one must still get the answer.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        const QString help = QString::fromUtf8(HelpText)
                                     .arg(KeepAlive::DefaultPingIntervalMs)
                                     .arg(KeepAlive::DefaultSilenceLimitMs)
                                     .arg(LoginUser::LoginWaitMs);
        std::fputs(help.toUtf8().constData(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(RUROZI_TITLE);
        return 0;
    }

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

    // A CA named by OpenSSL's SSL_CERT_FILE or SSL_CERT_DIR is trusted as by
    // OpenSSL's own tools; the session's socket takes the configuration when
    // the controller makes it.
    EnvironmentCertificates::addToDefaultConfiguration();

    // The window's bindings read the controller for as long as they exist,
    // so the engine, which destroys them, goes before the controller.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    MainCode mainCode(engine->rootContext());
    mainCode.setLivenessLimits(
            limitFromEnvironment("RUROZI_PING_INTERVAL_MS", KeepAlive::DefaultPingIntervalMs),
            limitFromEnvironment("RUROZI_SILENCE_LIMIT_MS", KeepAlive::DefaultSilenceLimitMs),
            limitFromEnvironment("RUROZI_WAIT_LIMIT_MS", LoginUser::LoginWaitMs));
    mainCode.startFromArguments(argc, argv);

    const QUrl url(QStringLiteral("qrc:/main.qml"));
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject *obj, const QUrl &objUrl) {
            if (!obj && url == objUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine->load(url);

    const int exitCode = app.exec();
    engine.reset();
    return exitCode;
}
