#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "demoserver.h"
#include "scenario.h"
#include "version.h"

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitBadArguments = 1,
    ExitBadScenario = 2,
    ExitCannotListen = 3,
};

const char SampleScenario[] = ":/scenario.json";

int signalPipe[2];

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGINT and SIGTERM end the event loop normally, so the process exits with
// 0 after closing its sockets. The handler may only write to a pipe; the
// event loop picks the byte up.
void quitOnTerminationSignals(QCoreApplication *app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void printLine(QTextStream &out, const QString &line)
{
    out << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")) << line << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rurozi-demo-server"));
    // The version and release date of the whole project, as the client shows them.
    QCoreApplication::setApplicationVersion(QStringLiteral(RUROZI_VERSION " " RUROZI_RELEASE_DATE));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Demo central server for the RUROZI client: logs clients in, lists the objects of a scenario\n"
        "and relays device traffic to simulated Modbus devices or to external TCP devices.\n"
        "\n"
        "Logs one line per client connection, login, object connection, object disconnection and\n"
        "client departure on standard output; errors go to standard error.\n"
        "Exit codes: 0 stopped by SIGINT/SIGTERM, 1 bad command line, 2 bad scenario file,\n"
        "3 cannot listen (address or port in use or not available).\n"
        "The scenario format is described in demo-server/README.md."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption addressOption({QStringLiteral("a"), QStringLiteral("address")},
                                           QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("TCP port to listen on; 0 picks a free one and logs it "
                                                       "(default 8765)."),
                                        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption scenarioOption(
        {QStringLiteral("s"), QStringLiteral("scenario")},
        QStringLiteral("Scenario JSON file (default: the sample scenario built into the program, "
                       "demo-server/scenario.json: login \"demo\", password \"demo\")."),
        QStringLiteral("file"), QString::fromLatin1(SampleScenario));
    parser.addOption(addressOption);
    parser.addOption(portOption);
    parser.addOption(scenarioOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parser.positionalArguments().isEmpty()) {
        err << "rurozi-demo-server: unexpected argument " << parser.positionalArguments().constFirst()
            << " (see --help)" << Qt::endl;
        return ExitBadArguments;
    }
    const QHostAddress address(parser.value(addressOption));
    if (address.isNull()) {
        err << "rurozi-demo-server: --address: not an IP address: " << parser.value(addressOption) << Qt::endl;
        return ExitBadArguments;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk, 10);
    if (!portOk || port > 65535) {
        err << "rurozi-demo-server: --port: not a port number from 0 to 65535: " << parser.value(portOption)
            << Qt::endl;
        return ExitBadArguments;
    }

    const QString scenarioPath = parser.value(scenarioOption);
    Scenario scenario;
    QString error;
    if (!Scenario::load(scenarioPath, &scenario, &error)) {
        err << "rurozi-demo-server: bad scenario: " << error << Qt::endl;
        return ExitBadScenario;
    }

    DemoServer server(scenario);
    QObject::connect(&server, &DemoServer::logLine, &app, [&out](const QString &line) { printLine(out, line); });
    if (!server.listen(address, static_cast<quint16>(port), &error)) {
        err << "rurozi-demo-server: cannot listen on " << address.toString() << " port " << port << ": " << error
            << Qt::endl;
        return ExitCannotListen;
    }
    printLine(out, QStringLiteral("listening on %1 port %2, scenario %3: %4 objects, %5 users")
                       .arg(address.toString())
                       .arg(server.port())
                       .arg(scenarioPath)
                       .arg(scenario.objects().size())
                       .arg(scenario.users().size()));
    quitOnTerminationSignals(&app);
    const int code = app.exec();
    printLine(out, QStringLiteral("stopped"));
    return code;
}
