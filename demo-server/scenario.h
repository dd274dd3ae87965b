#ifndef SCENARIO_H
#define SCENARIO_H

#include <QByteArray>
#include <QString>
#include <QVector>

// What the demo server plays: its users and its objects with their devices,
// read from a JSON file. Loading checks every field, so a mistake in a
// hand-written file is reported with the line or the field at fault instead
// of surfacing later as a strange answer to a client.
class Scenario
{
public:
    struct User
    {
        QString login;
        QString password;
    };

    struct Device
    {
        enum class Kind { BuiltIn, External };

        QString name;
        int modbusRTUAddr = 0;
        Kind kind = Kind::BuiltIn;
        // Built-in device: number of holding registers and the values of the
        // first ones.
        int registerCount = 0;
        QVector<quint16> registers;
        // External device: where the server connects for each object
        // connection.
        QString host;
        quint16 port = 0;
    };

    struct Object
    {
        QString name;
        QString modemIMEI;
        int state = 0;
        QVector<Device> devices;
    };

    static constexpr int DefaultRegisterCount = 100;

    // Reads a scenario file. On failure returns false and sets error to one
    // line naming the file and the line or field that is wrong.
    static bool load(const QString &path, Scenario *scenario, QString *error);
    // The same from the file's bytes; the error names the line or field only.
    static bool parse(const QByteArray &json, Scenario *scenario, QString *error);

    const QVector<User> &users() const { return mUsers; }
    const QVector<Object> &objects() const { return mObjects; }
    const User *findUser(const QString &login) const;

private:
    QVector<User> mUsers;
    QVector<Object> mObjects;
};

#endif // SCENARIO_H
