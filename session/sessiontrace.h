#ifndef SESSIONTRACE_H
#define SESSIONTRACE_H

#include <QDebug>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QString>

// The session client's trace: on by default, as it always was; switched
// off with QT_LOGGING_RULES="rurozi.session.debug=false".
Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace SessionTrace {

// Each part appended as QDebug writes it, for the parts whose form is
// plain: text as it is, a string of printable ASCII in double quotes.
// False for anything else, which then goes through QDebug itself.
inline bool appendPlain(QString &line, const char *part)
{
    line += QString::fromUtf8(part);
    return true;
}

template <int N>
bool appendPlain(QString &line, const char (&part)[N])
{
    return appendPlain(line, static_cast<const char *>(part));
}

bool appendPlain(QString &line, const QString &part);

template <typename Part>
bool appendPlain(QString &, const Part &)
{
    return false;
}

// Hands a finished line to the message handler the way QDebug does, with
// the session's category.
void write(const QString &line);

} // namespace SessionTrace

// One trace line, its parts separated by spaces; nothing is formatted while
// the category's debug output is off. The lines of every message the relay
// carries are built directly, since building them through QDebug's stream
// cost as much as writing them.
template <typename... Parts>
void trace(const Parts &...parts)
{
    if (!lcSession().isDebugEnabled())
        return;
    QString line;
    bool plain = true;
    bool first = true;
    const auto append = [&](const auto &part) {
        if (!plain)
            return;
        if (!first)
            line += QLatin1Char(' ');
        first = false;
        plain = SessionTrace::appendPlain(line, part);
    };
    (append(parts), ...);
    if (plain) {
        SessionTrace::write(line);
        return;
    }
    QDebug stream = QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug(lcSession());
    (stream << ... << parts);
}

// "<where> - start" now (with the details, if any) and "<where> - stop" when
// the returned guard goes out of scope, so every start has its stop.
template <typename... Details>
auto traceScope(const char *where, const Details &...details)
{
    if constexpr (sizeof...(Details) == 0)
        trace(where, "- start");
    else
        trace(where, "- start:", details...);
    return qScopeGuard([where] { trace(where, "- stop"); });
}

#endif // SESSIONTRACE_H
