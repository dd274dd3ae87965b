#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

// A broken property of the code under test: libFuzzer keeps the input that
// caused it as a crash artifact.
#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,      \
                         #condition);                                                  \
            std::abort();                                                              \
        }                                                                              \
    } while (false)

namespace FuzzSupport {

// The session client traces every slot; at tens of thousands of inputs per
// second that output would cost more than the code under test.
inline void quietMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

// One application object for the whole run, and a private working
// directory so config/Servers never touches the checkout.
inline void initialise(int *argc, char ***argv)
{
    qInstallMessageHandler(quietMessageHandler);
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path())) {
        std::fprintf(stderr, "cannot enter a temporary working directory\n");
        std::exit(1);
    }
}

} // namespace FuzzSupport

#endif // FUZZSUPPORT_H
