/*
 * Reads the command line and checks every option before anything is opened, then loads the TLS
 * files and the scenario, builds a DemoServer, sets its limits and starts it listening. Each
 * failure writes one line to standard error and returns its exit code at once, so a bad option
 * never leaves a listening socket behind. Once listening, the server's log lines go to standard
 * output with a time stamp. SIGINT or SIGTERM reach the event loop through a socket pair, so
 * exec() returns and a final "stopped" line is written.
 */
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
#include "servertls.h"
#include "version.h"

namespace {

// The values are the process's exit status as the --help text lists them; a bad scenario and bad
// TLS options share 2.
enum ExitCode {
    ExitOk = 0,
    ExitBadArguments = 1,
    ExitBadScenario = 2,
    ExitBadTlsFiles = 2,
    ExitCannotListen = 3,
};

// A Qt resource path, so the default scenario is read from the program itself and needs no file
// beside it.
const char SampleScenario[] = ":/scenario.json";

// The signal handler writes through [0] and the event loop watches [1]; a socket pair carries data
// both ways, so either end can be the writing one.
int signalPipe[2];

void onTerminationSignal(int)
{
    // Only write() is called because a signal handler may make only async-signal-safe calls. The
    // byte's value is never looked at: only the read end becoming readable matters. A failed write
    // is ignored, since the handler could do nothing about it.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGINT and SIGTERM end the event loop normally, so the process exits with
// 0 after closing its sockets. The handler may only write to a pipe; the
// event loop picks the byte up.
void quitOnTerminationSignals(QCoreApplication *app)
{
    // If the pair cannot be made, no handler is installed and the signals keep their default
    // action, which ends the process without the normal shutdown.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, app);
    // The byte is never read; the first one quits the loop, and the loop does not run again.
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void printLine(QTextStream &out, const QString &line)
{
    // Prefixes the local time to the millisecond, e.g. "14:03:07.250 listening on ...". Qt::endl
    // flushes, so each line appears at once even when stdout is a pipe.
    out << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")) << line << Qt::endl;
}

// A time option in seconds, fractions allowed, as milliseconds; 0 when it
// is not a number of seconds from 0.001 to 86400.
int millisecondsOption(const QString &value)
{
    // 0 can serve as the failure value because no accepted input rounds to 0: 0.001 gives 1.0 +
    // 0.5 = 1.5, which truncates to 1.
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // The range test is negated so that NaN, for which both comparisons are false, is refused too.
    if (!ok || !(seconds >= 0.001 && seconds <= 86400))
        return 0;
    // Adding 0.5 before truncation rounds to the nearest millisecond: "1.5" gives 1500 and
    // "0.0016" gives 2. The largest value, 86400 s, gives 86400000, well inside int.
    return static_cast<int>(seconds * 1000 + 0.5);
}

} // namespace

int main(int argc, char *argv[])
{
    // The plain poll() event loop: the server has no window nor anything
    // else that needs GLib's, and GLib's costs about a quarter of the
    // server's work per relayed message. QT_NO_GLIB set in the environment,
    // even empty, is left as it is.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Constructed only after QT_NO_GLIB is set, because the event dispatcher is chosen when the
    // application object is created.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rurozi-demo-server"));
    // The version and release date of the whole project, as the client shows them.
    QCoreApplication::setApplicationVersion(QStringLiteral(RUROZI_VERSION " " RUROZI_RELEASE_DATE));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Demo central server for the RUROZI client: logs clients in, lists the objects of a scenario\n"
        "and relays device traffic to simulated Modbus devices or to external TCP devices.\n"
        "\n"
        "Logs one line per client connection, login, object connection, object disconnection,\n"
        "client departure and refused or dropped connection on standard output; errors go to\n"
        "standard error.\n"
        "\n"
        "Limits: a client's message may carry at most 16 MiB. Reading from a client stops while\n"
        "more than 1 MiB of what it sent waits for its object's devices, and a device is not read\n"
        "while more than 1 MiB waits to go out to the client; the server reads at most 256 KiB\n"
        "ahead of a client and 256 KiB ahead of an external device.\n"
        "\n"
        "With --tls-cert and --tls-key the server speaks wss:// (WebSocket over TLS) on its port;\n"
        "a connection whose TLS handshake fails is logged and closed, and the login timeout\n"
        "covers the TLS handshake too.\n"
        "\n"
        "Exit codes: 0 stopped by SIGINT/SIGTERM, 1 bad command line, 2 bad scenario file or\n"
        "bad TLS options or files, 3 cannot listen (address or port in use or not available).\n"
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
    const QCommandLineOption maxSessionsOption(
        QStringLiteral("max-sessions"),
        QStringLiteral("Client connections open at once; one more is refused and logged (default %1).")
            .arg(DemoServer::DefaultMaxSessions),
        QStringLiteral("count"), QString::number(DemoServer::DefaultMaxSessions));
    const QCommandLineOption loginTimeoutOption(
        QStringLiteral("login-timeout"),
        QStringLiteral("Seconds from connecting to an accepted login; a connection that takes longer is "
                       "dropped and logged (default %1).")
            .arg(DemoServer::DefaultLoginTimeoutMs / 1000),
        QStringLiteral("seconds"), QString::number(DemoServer::DefaultLoginTimeoutMs / 1000));
    const QCommandLineOption pingIntervalOption(
        QStringLiteral("ping-interval"),
        QStringLiteral("Seconds between WebSocket pings to each client (default %1).")
            .arg(DemoServer::DefaultPingIntervalMs / 1000),
        QStringLiteral("seconds"), QString::number(DemoServer::DefaultPingIntervalMs / 1000));
    const QCommandLineOption silenceLimitOption(
        QStringLiteral("silence-limit"),
        QStringLiteral("Seconds a client may send neither a message nor a pong before it is dropped, its "
                       "object connection and external devices' connections ended, and logged "
                       "(default %1).")
            .arg(DemoServer::DefaultSilenceLimitMs / 1000),
        QStringLiteral("seconds"), QString::number(DemoServer::DefaultSilenceLimitMs / 1000));
    const QCommandLineOption tlsCertOption(
        QStringLiteral("tls-cert"),
        QStringLiteral("PEM file with the server's certificate (then any intermediate ones): serve wss:// "
                       "instead of ws://. Needs --tls-key."),
        QStringLiteral("file"));
    const QCommandLineOption tlsKeyOption(
        QStringLiteral("tls-key"),
        QStringLiteral("PEM file with the certificate's private key, without a passphrase. Needs --tls-cert."),
        QStringLiteral("file"));
    parser.addOption(addressOption);
    parser.addOption(portOption);
    parser.addOption(scenarioOption);
    parser.addOption(maxSessionsOption);
    parser.addOption(loginTimeoutOption);
    parser.addOption(pingIntervalOption);
    parser.addOption(silenceLimitOption);
    parser.addOption(tlsCertOption);
    parser.addOption(tlsKeyOption);
    // process() handles --help and --version itself and ends the process there. It also ends it on
    // an unknown option or a missing option value, before any check below runs.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // Every option takes its value after its own name, so any leftover word is a stray argument;
    // only the first one is named.
    if (!parser.positionalArguments().isEmpty()) {
        err << "rurozi-demo-server: unexpected argument " << parser.positionalArguments().constFirst()
            << " (see --help)" << Qt::endl;
        return ExitBadArguments;
    }
    // Only numeric addresses parse. A host name such as localhost leaves the address null and is
    // refused, not looked up.
    const QHostAddress address(parser.value(addressOption));
    if (address.isNull()) {
        err << "rurozi-demo-server: --address: not an IP address: " << parser.value(addressOption) << Qt::endl;
        return ExitBadArguments;
    }
    bool portOk = false;
    // Base 10 only, so "0x50" or "-1" fails to parse. Port 0 passes: listen then binds a free
    // port, and the log line below reports server.port(), the port actually bound, not 0.
    const uint port = parser.value(portOption).toUInt(&portOk, 10);
    if (!portOk || port > 65535) {
        err << "rurozi-demo-server: --port: not a port number from 0 to 65535: " << parser.value(portOption)
            << Qt::endl;
        return ExitBadArguments;
    }

    bool countOk = false;
    const int maxSessions = parser.value(maxSessionsOption).toInt(&countOk, 10);
    if (!countOk || maxSessions < 1) {
        err << "rurozi-demo-server: --max-sessions: not a whole number from 1 on: "
            << parser.value(maxSessionsOption) << Qt::endl;
        return ExitBadArguments;
    }
    // The three time options share one check. Their indexes follow the setters below: 0 is the
    // login timeout, 1 the ping interval and 2 the silence limit.
    int timeoutsMs[3] = {};
    const QCommandLineOption *timeOptions[3] = {&loginTimeoutOption, &pingIntervalOption, &silenceLimitOption};
    for (int i = 0; i < 3; ++i) {
        timeoutsMs[i] = millisecondsOption(parser.value(*timeOptions[i]));
        if (timeoutsMs[i] == 0) {
            // Each of these options was given a single name, so names().constFirst() makes the
            // message say e.g. --ping-interval.
            err << "rurozi-demo-server: --" << timeOptions[i]->names().constFirst()
                << ": not a number of seconds from 0.001 to 86400: " << parser.value(*timeOptions[i]) << Qt::endl;
            return ExitBadArguments;
        }
    }

    // Left default-constructed when no TLS option is given; it is passed to the server either way.
    QSslConfiguration tls;
    // Giving only one of the two is refused before any file is read.
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption)) {
        err << "rurozi-demo-server: --tls-cert and --tls-key go together (see --help)" << Qt::endl;
        return ExitBadTlsFiles;
    }
    if (parser.isSet(tlsCertOption)) {
        QString tlsError;
        tls = ServerTls::load(parser.value(tlsCertOption), parser.value(tlsKeyOption), &tlsError);
        // A null configuration is how ServerTls::load reports failure here, with the reason in
        // tlsError.
        if (tls.isNull()) {
            err << "rurozi-demo-server: " << tlsError << Qt::endl;
            return ExitBadTlsFiles;
        }
    }

    // The option's default is the resource path, so with no --scenario the built-in sample is
    // loaded the same way as a file.
    const QString scenarioPath = parser.value(scenarioOption);
    Scenario scenario;
    QString error;
    if (!Scenario::load(scenarioPath, &scenario, &error)) {
        err << "rurozi-demo-server: bad scenario: " << error << Qt::endl;
        return ExitBadScenario;
    }

    // The setters only store values, and the server reads them when connections and sessions are
    // made, so all are set before listen().
    DemoServer server(scenario);
    server.setMaxSessions(maxSessions);
    server.setLoginTimeout(timeoutsMs[0]);
    server.setPingInterval(timeoutsMs[1]);
    server.setSilenceLimit(timeoutsMs[2]);
    server.setTlsConfiguration(tls);
    // Connected before listen() so no log line can be emitted before the printer is attached. The
    // lambda holds out by reference; out lives until main returns, after the event loop has ended.
    QObject::connect(&server, &DemoServer::logLine, &app, [&out](const QString &line) { printLine(out, line); });
    // error is reused from the scenario load; listen() fills it with the reason on failure.
    if (!server.listen(address, static_cast<quint16>(port), &error)) {
        err << "rurozi-demo-server: cannot listen on " << address.toString() << " port " << port << ": " << error
            << Qt::endl;
        return ExitCannotListen;
    }
    printLine(out, QStringLiteral("listening on %1 port %2, scenario %3: %4 objects, %5 users")
                       .arg((server.isTls() ? QStringLiteral("wss://") : QString()) + address.toString())
                       .arg(server.port())
                       .arg(scenarioPath)
                       .arg(scenario.objects().size())
                       .arg(scenario.users().size()));
    // Installed only after listening succeeds, so a signal during startup still ends the process
    // the default way.
    quitOnTerminationSignals(&app);
    // exec() returns the value given to exit(); quit() gives 0, so a termination signal ends with
    // ExitOk.
    const int code = app.exec();
    printLine(out, QStringLiteral("stopped"));
    return code;
}
