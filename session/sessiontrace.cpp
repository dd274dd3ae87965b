/*
 * Defines the session's log category and the two out-of-line helpers of trace(): quoting a plain
 * QString part, and handing a finished line to Qt's message handler.
 */
#include "sessiontrace.h"

Q_LOGGING_CATEGORY(lcSession, "rurozi.session")

namespace SessionTrace {

bool appendPlain(QString &line, const QString &part)
{
    for (const QChar c : part) {
        const ushort unit = c.unicode();
        // Any unit outside printable ASCII, or a quote or backslash, returns false before anything
        // is appended, so trace() falls back to QDebug.
        if (unit < 0x20 || unit > 0x7e || unit == '"' || unit == '\\')
            return false;
    }
    line += QLatin1Char('"');
    line += part;
    line += QLatin1Char('"');
    return true;
}

void write(const QString &line)
{
    const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC,
                                     lcSession().categoryName());
    qt_message_output(QtDebugMsg, context, line);
}

} // namespace SessionTrace
