/*
 * Turns a scenario's JSON text into a Scenario, checking every field and stopping at the first
 * mistake. load reads the file and puts its path in front of any error from parse. parse reports
 * JSON syntax errors by line and column, then passes each user and object through the read helpers
 * below. Each helper builds a path such as "objects[1] («A»).devices[0].port" for its message. The
 * result is built in a local Scenario and copied out only when everything passes, so on failure
 * the caller's scenario is left as it was.
 */
#include "scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

// Every check below reports through one error text "<field>: <problem>" and
// returns false, so the caller stops at the first mistake.
bool fail(QString *error, const QString &path, const QString &problem)
{
    *error = path + QStringLiteral(": ") + problem;
    return false;
}

// The name of a field inside path, for error messages ("objects[0].name");
// top-level fields are named by their key alone.
QString child(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

// Any key outside allowed is refused, so a misspelt optional field is reported instead of being
// quietly ignored; the message lists the keys known at that place.
bool checkKeys(const QJsonObject &object, const QStringList &allowed, const QString &path, QString *error)
{
    for (const QString &key : object.keys()) {
        if (!allowed.contains(key))
            return fail(error, child(path, key),
                        QStringLiteral("unknown field (known here: %1)").arg(allowed.join(QStringLiteral(", "))));
    }
    return true;
}

// Missing, non-string and empty values each get their own message; allowEmpty lets a present but
// empty string through, as user passwords and modemIMEI do.
bool readString(const QJsonObject &object, const QString &key, const QString &path, bool allowEmpty,
                QString *out, QString *error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fail(error, child(path, key), QStringLiteral("missing"));
    if (!value.isString())
        return fail(error, child(path, key), QStringLiteral("must be a string"));
    if (!allowEmpty && value.toString().isEmpty())
        return fail(error, child(path, key), QStringLiteral("must not be empty"));
    *out = value.toString();
    return true;
}

// JSON numbers arrive as doubles, so whole-number and range checks are done on the double. For
// example 2.5 fails the floor test, 70000 as a port fails the range and "502" fails isDouble
// before its converted value is looked at. Every caller passes bounds inside int, so the cast
// cannot overflow.
bool readInteger(const QJsonValue &value, const QString &path, qint64 min, qint64 max, int *out, QString *error)
{
    if (value.isUndefined())
        return fail(error, path, QStringLiteral("missing"));
    const double number = value.toDouble();
    if (!value.isDouble() || std::floor(number) != number || number < min || number > max)
        return fail(error, path, QStringLiteral("must be a whole number from %1 to %2").arg(min).arg(max));
    *out = static_cast<int>(number);
    return true;
}

bool readArray(const QJsonObject &object, const QString &key, const QString &path, QJsonArray *out,
               QString *error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fail(error, child(path, key), QStringLiteral("missing"));
    if (!value.isArray())
        return fail(error, child(path, key), QStringLiteral("must be an array"));
    *out = value.toArray();
    return true;
}

bool readElementObject(const QJsonValue &value, const QString &path, QJsonObject *out, QString *error)
{
    if (!value.isObject())
        return fail(error, path, QStringLiteral("must be an object"));
    *out = value.toObject();
    return true;
}

// The && chain stops at the first failing check, leaving that check's message in error; a login
// must not be empty, a password may be.
bool readUser(const QJsonValue &value, const QString &path, Scenario::User *user, QString *error)
{
    QJsonObject object;
    return readElementObject(value, path, &object, error)
        && checkKeys(object, {QStringLiteral("login"), QStringLiteral("password")}, path, error)
        && readString(object, QStringLiteral("login"), path, false, &user->login, error)
        && readString(object, QStringLiteral("password"), path, true, &user->password, error);
}

bool readBuiltInDevice(const QJsonObject &object, const QString &path, Scenario::Device *device, QString *error)
{
    // Set before reading so an absent registerCount leaves the default; it is read before
    // registers because the size check below needs the final count.
    device->registerCount = Scenario::DefaultRegisterCount;
    const QJsonValue count = object.value(QStringLiteral("registerCount"));
    if (!count.isUndefined()
        && !readInteger(count, path + QStringLiteral(".registerCount"), 1, 65536, &device->registerCount, error))
        return false;
    const QJsonValue registers = object.value(QStringLiteral("registers"));
    if (registers.isUndefined())
        return true;
    const QString registersPath = path + QStringLiteral(".registers");
    if (!registers.isArray())
        return fail(error, registersPath, QStringLiteral("must be an array of register values"));
    const QJsonArray values = registers.toArray();
    // Fewer values than registers is allowed and gives only the first ones; for example
    // registerCount 2 with three values fails as "3 values for 2 registers".
    if (values.size() > device->registerCount)
        return fail(error, registersPath,
                    QStringLiteral("%1 values for %2 registers").arg(values.size()).arg(device->registerCount));
    for (int i = 0; i < values.size(); ++i) {
        int value = 0;
        if (!readInteger(values.at(i), registersPath + QStringLiteral("[%1]").arg(i), 0, 65535, &value, error))
            return false;
        device->registers.append(static_cast<quint16>(value));
    }
    return true;
}

bool readExternalDevice(const QJsonObject &object, const QString &path, Scenario::Device *device, QString *error)
{
    // The port is read into an int and narrowed to quint16 only after the 1 to 65535 check has
    // passed.
    int port = 0;
    if (!readString(object, QStringLiteral("host"), path, false, &device->host, error)
        || !readInteger(object.value(QStringLiteral("port")), path + QStringLiteral(".port"), 1, 65535, &port, error))
        return false;
    device->port = static_cast<quint16>(port);
    return true;
}

bool readDevice(const QJsonValue &value, const QString &path, Scenario::Device *device, QString *error)
{
    QJsonObject object;
    if (!readElementObject(value, path, &object, error))
        return false;
    // An absent kind means builtin. The kind is read first because it decides which keys are
    // allowed: "host" on a built-in device is reported as an unknown field.
    QString kind = QStringLiteral("builtin");
    if (object.contains(QStringLiteral("kind"))
        && !readString(object, QStringLiteral("kind"), path, false, &kind, error))
        return false;
    QStringList allowed{QStringLiteral("name"), QStringLiteral("modbusRTUAddr"), QStringLiteral("kind")};
    if (kind == QLatin1String("builtin")) {
        device->kind = Scenario::Device::Kind::BuiltIn;
        allowed << QStringLiteral("registerCount") << QStringLiteral("registers");
    } else if (kind == QLatin1String("external")) {
        device->kind = Scenario::Device::Kind::External;
        allowed << QStringLiteral("host") << QStringLiteral("port");
    } else {
        return fail(error, path + QStringLiteral(".kind"), QStringLiteral("must be \"builtin\" or \"external\""));
    }
    // Name and address are checked only after the kind-specific key list is complete, so an
    // unknown key is reported before any missing field.
    if (!checkKeys(object, allowed, path, error)
        || !readString(object, QStringLiteral("name"), path, false, &device->name, error)
        || !readInteger(object.value(QStringLiteral("modbusRTUAddr")), path + QStringLiteral(".modbusRTUAddr"), 1,
                        247, &device->modbusRTUAddr, error))
        return false;
    return device->kind == Scenario::Device::Kind::BuiltIn ? readBuiltInDevice(object, path, device, error)
                                                           : readExternalDevice(object, path, device, error);
}

bool readObject(const QJsonValue &value, const QString &indexPath, Scenario::Object *target, QString *error)
{
    QJsonObject object;
    if (!readElementObject(value, indexPath, &object, error)
        || !checkKeys(object,
                      {QStringLiteral("name"), QStringLiteral("modemIMEI"), QStringLiteral("state"),
                       QStringLiteral("devices")},
                      indexPath, error)
        || !readString(object, QStringLiteral("name"), indexPath, false, &target->name, error))
        return false;
    // Once the object has a name, errors say which object they are in.
    const QString path = indexPath + QStringLiteral(" («%1»)").arg(target->name);
    // modemIMEI is optional and may be empty; state is required and may be any int.
    if ((object.contains(QStringLiteral("modemIMEI"))
         && !readString(object, QStringLiteral("modemIMEI"), path, true, &target->modemIMEI, error))
        || !readInteger(object.value(QStringLiteral("state")), path + QStringLiteral(".state"),
                        std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &target->state, error))
        return false;
    // An object without a devices field is valid and keeps an empty device list.
    if (!object.contains(QStringLiteral("devices")))
        return true;
    QJsonArray devices;
    if (!readArray(object, QStringLiteral("devices"), path, &devices, error))
        return false;
    // Each device is fully read before the address check, so a malformed device is reported as
    // itself rather than as a duplicate.
    for (int i = 0; i < devices.size(); ++i) {
        const QString devicePath = path + QStringLiteral(".devices[%1]").arg(i);
        Scenario::Device device;
        if (!readDevice(devices.at(i), devicePath, &device, error))
            return false;
        // Devices of one object share its line: two with one address would
        // both answer the same request.
        for (int j = 0; j < target->devices.size(); ++j) {
            if (target->devices.at(j).modbusRTUAddr == device.modbusRTUAddr)
                return fail(error, devicePath + QStringLiteral(".modbusRTUAddr"),
                            QStringLiteral("%1 is already used by devices[%2] of this object")
                                .arg(device.modbusRTUAddr)
                                .arg(j));
        }
        target->devices.append(device);
    }
    return true;
}

// Line and column (both from 1) of a byte offset into UTF-8 text.
QString position(const QByteArray &json, int offset)
{
    const QByteArray before = json.left(offset);
    const int lineStart = before.lastIndexOf('\n') + 1;
    const int column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
    return QStringLiteral("line %1, column %2").arg(before.count('\n') + 1).arg(column);
}

} // namespace

bool Scenario::load(const QString &path, Scenario *scenario, QString *error)
{
    QFile file(path);
    // Open failures name the file and Qt's reason; parse errors below get the same file prefix, so
    // either way error is one line starting with the path.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": cannot read: ") + file.errorString();
        return false;
    }
    if (!parse(file.readAll(), scenario, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}

bool Scenario::parse(const QByteArray &json, Scenario *scenario, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A syntax error is reported by position alone, because no field path exists yet.
    if (parseError.error != QJsonParseError::NoError) {
        *error = position(json, parseError.offset) + QStringLiteral(": ") + parseError.errorString();
        return false;
    }
    if (!document.isObject())
        return fail(error, QStringLiteral("top level"), QStringLiteral("must be an object with \"users\" and \"objects\""));
    const QJsonObject root = document.object();
    // An empty path makes child() name top-level fields by their key alone, such as "users" rather
    // than ".users".
    const QString top;
    QJsonArray users;
    QJsonArray objects;
    if (!checkKeys(root, {QStringLiteral("users"), QStringLiteral("objects")}, top, error)
        || !readArray(root, QStringLiteral("users"), top, &users, error)
        || !readArray(root, QStringLiteral("objects"), top, &objects, error))
        return false;
    // Objects may be empty but users may not. The duplicate check below compares logins exactly,
    // case included.
    if (users.isEmpty())
        return fail(error, QStringLiteral("users"), QStringLiteral("at least one user is needed to log in"));

    Scenario result;
    for (int i = 0; i < users.size(); ++i) {
        const QString path = QStringLiteral("users[%1]").arg(i);
        User user;
        if (!readUser(users.at(i), path, &user, error))
            return false;
        // Searching result, which holds only the users accepted so far, finds a repeat of an
        // earlier login. The error names the later entry.
        if (result.findUser(user.login))
            return fail(error, path + QStringLiteral(".login"),
                        QStringLiteral("\"%1\" is listed twice").arg(user.login));
        result.mUsers.append(user);
    }
    for (int i = 0; i < objects.size(); ++i) {
        const QString path = QStringLiteral("objects[%1]").arg(i);
        Object object;
        if (!readObject(objects.at(i), path, &object, error))
            return false;
        for (const Object &other : qAsConst(result.mObjects)) {
            if (other.name == object.name)
                return fail(error, path + QStringLiteral(".name"),
                            QStringLiteral("«%1» is listed twice; clients name objects by name").arg(object.name));
        }
        result.mObjects.append(object);
    }
    *scenario = result;
    return true;
}

const Scenario::User *Scenario::findUser(const QString &login) const
{
    // A linear scan that returns the first exact match. The pointer refers into this scenario's
    // own list, so it stays valid only while that scenario is not reassigned.
    for (const User &user : mUsers) {
        if (user.login == login)
            return &user;
    }
    // nullptr means no user has this login; parse relies on this to detect repeats.
    return nullptr;
}
