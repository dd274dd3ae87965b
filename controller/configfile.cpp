#include "configfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <climits>
#include <cmath>

namespace {

const QString kConfigDir = QStringLiteral("config");
const QString kServersFile = QStringLiteral("/Servers");
const QString kKeyTcpPort = QStringLiteral("TcpPort");
const QString kKeyTcpPortLocalOnly = QStringLiteral("TcpPortLocalOnly");
const QString kKeyServers = QStringLiteral("Servers");
const QString kKeyName = QStringLiteral("name");
const QString kKeyIp = QStringLiteral("ip");
const QString kKeyPort = QStringLiteral("port");
const QString kKeyLogin = QStringLiteral("login");
const QString kKeySecure = QStringLiteral("Secure");
const QString kKeyTrustedCertificate = QStringLiteral("TrustedCertificate");
const QString kUnreadableSuffix = QStringLiteral(".unreadable");
// Names tried for one unreadable file: the plain one, the time-stamped one
// and its numbered variants.
const int kSetAsideNames = 100;

// Only a JSON number with a whole value that fits an int is a port; 12.5,
// "5000" or a huge number are treated as missing.
bool wholeIntFromJson(const QJsonValue &value, int *result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < INT_MIN || number > INT_MAX)
        return false;
    *result = static_cast<int>(number);
    return true;
}

QJsonObject serverItemToJson(const ServerItem &item)
{
    QJsonObject object;
    object.insert(kKeyName, item.name);
    object.insert(kKeyIp, item.ip_addr);
    object.insert(kKeyPort, item.tcp_port);
    object.insert(kKeyLogin, item.login);
    if (item.secure)
        object.insert(kKeySecure, true);
    if (!item.trustedCertificate.isEmpty())
        object.insert(kKeyTrustedCertificate, item.trustedCertificate);
    return object;
}

// A SHA-256 digest as 64 hex digits, taken in lower case; anything else is
// no trusted certificate at all, so a damaged value never matches a server.
QString fingerprintFromJson(const QJsonValue &value)
{
    const QString text = value.toString().toLower();
    if (text.size() != 64)
        return QString();
    for (const QChar c : text) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digit && (c < QLatin1Char('a') || c > QLatin1Char('f')))
            return QString();
    }
    return text;
}

// A missing member or one that is not a string gives an empty text. An
// entry is plain ws:// only without "Secure" or with false or null there:
// any other value ("true" as a string, 1) is taken as secure, since a
// damaged flag must not send the traffic in the clear.
ServerItem serverItemFromJson(const QJsonObject &object)
{
    ServerItem item;
    item.name = object.value(kKeyName).toString();
    item.ip_addr = object.value(kKeyIp).toString();
    item.tcp_port = object.value(kKeyPort).toString();
    item.login = object.value(kKeyLogin).toString();
    const QJsonValue secure = object.value(kKeySecure);
    item.secure = secure.isBool() ? secure.toBool() : !(secure.isNull() || secure.isUndefined());
    item.trustedCertificate = fingerprintFromJson(object.value(kKeyTrustedCertificate));
    return item;
}

} // namespace

// A plain, non-recursive mkdir relative to the working directory, at every
// read and write, so a folder removed while the program runs comes back with
// the next save. When it fails (no right to write, a file named "config" in
// the way) the path is returned all the same and opening the file fails
// instead.
QString ConfigFile::path()
{
    if (!QDir(kConfigDir).exists())
        QDir().mkdir(kConfigDir);
    return kConfigDir + kServersFile;
}

ConfigFile::Found ConfigFile::read(int defaultPort, Contents *contents)
{
    *contents = Contents();
    contents->tcpPort = defaultPort;
    QFile file(path());
    if (!file.exists())
        return Found::Nothing;
    // Only a plain file of a sane size is read at all: opening a pipe would
    // wait forever, and a device or a huge file would be read into memory
    // whole.
    const QFileInfo info(file);
    if (!info.isFile() || info.size() > MaxFileBytes || !file.open(QIODevice::ReadOnly))
        return Found::Unreadable;
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > MaxFileBytes)
        return Found::Unreadable;
    return decode(bytes, defaultPort, contents) ? Found::Contents : Found::Unreadable;
}

// The commit does not notice a failed flush of QSaveFile's write buffer and
// would put a cut-off file in place, so the file is flushed first and
// committed only when complete; otherwise the temporary file is dropped.
// Where the folder is read-only but Servers itself may be written, there is
// no room for a temporary file and the file is written in place instead: a
// save is possible there at all only that way, at the price that a write
// failing half-way leaves the file cut off.
bool ConfigFile::write(const Contents &contents)
{
    QSaveFile file(path());
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = encode(contents);
    return file.write(bytes) == bytes.size() && file.flush() && file.commit();
}

// A rename keeps the very bytes without reading them, also of a file that
// cannot even be opened. A name already taken is skipped, and QFile::rename
// refuses one that exists, so an earlier copy is never replaced.
QString ConfigFile::setAside()
{
    const QString original = path();
    const QString plain = original + kUnreadableSuffix;
    const QString stamped = plain + QLatin1Char('-')
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < kSetAsideNames; ++attempt) {
        const QString name = attempt == 0 ? plain
                : attempt == 1            ? stamped
                                          : stamped + QLatin1Char('-') + QString::number(attempt);
        const QFileInfo target(name);
        if (target.exists() || target.isSymLink())
            continue;
        return QFile::rename(original, name) ? name : QString();
    }
    return QString();
}

QByteArray ConfigFile::encode(const Contents &contents)
{
    QJsonArray servers;
    for (const ServerItem &item : contents.servers)
        servers.append(serverItemToJson(item));
    QJsonObject root;
    root.insert(kKeyTcpPort, contents.tcpPort);
    if (contents.tcpPortLocalOnly)
        root.insert(kKeyTcpPortLocalOnly, true);
    root.insert(kKeyServers, servers);
    return QJsonDocument(root).toJson();
}

// A document that is not an object gives no servers and the default port;
// within an object, whatever is missing or of the wrong type is skipped.
bool ConfigFile::decode(const QByteArray &bytes, int defaultPort, Contents *contents)
{
    *contents = Contents();
    contents->tcpPort = defaultPort;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    wholeIntFromJson(root.value(kKeyTcpPort), &contents->tcpPort);
    // Only JSON true narrows the port; anything else leaves it open to all.
    contents->tcpPortLocalOnly = root.value(kKeyTcpPortLocalOnly).toBool(false);
    const QJsonArray servers = root.value(kKeyServers).toArray();
    contents->servers.reserve(servers.size());
    for (const QJsonValue &value : servers)
        contents->servers.append(serverItemFromJson(value.toObject()));
    return true;
}
