#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QDir>
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

// Moves the process into a fresh temporary working directory for the
// lifetime of the object, so config/Servers and every other relative path
// stay private to the test; the previous directory is restored afterwards.
class TemporaryWorkingDir
{
public:
    TemporaryWorkingDir()
        : m_previous(QDir::currentPath())
    {
        if (m_dir.isValid())
            m_entered = QDir::setCurrent(m_dir.path());
    }
    ~TemporaryWorkingDir() { QDir::setCurrent(m_previous); }

    TemporaryWorkingDir(const TemporaryWorkingDir &) = delete;
    TemporaryWorkingDir &operator=(const TemporaryWorkingDir &) = delete;

    bool isValid() const { return m_entered; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
    bool m_entered = false;
};

// A loopback port nobody listens on right now, for a program that has to be
// told its port before it listens.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Sets an environment variable (or clears it, given a null value) for the
// lifetime of the object; the previous state comes back afterwards.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char *name, const QByteArray &value)
        : mName(name)
        , mWasSet(qEnvironmentVariableIsSet(name))
        , mOld(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentVariable()
    {
        if (mWasSet)
            qputenv(mName, mOld);
        else
            qunsetenv(mName);
    }

private:
    const char *mName;
    bool mWasSet;
    QByteArray mOld;
};

#endif // TESTSUPPORT_H
