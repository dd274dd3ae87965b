#include "servertransport.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include "certificateinfo.h"

// Set part by part, the address can only be the host, and an IPv6 address
// needs no brackets. QUrl drops a host with a path, a port, a user or a
// query in it; such an address gives an invalid URL instead of one that
// would send the client to another port (443 or 80).
QUrl ServerTransport::url(const QString &host, int port) const
{
    QUrl url;
    url.setScheme(mSecure ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(host, QUrl::TolerantMode);
    if (url.host().isEmpty())
        return QUrl();
    url.setPort(port);
    return url;
}

namespace {

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// "*" in no_proxy means no proxy for any server, as curl, wget and most
// other programs read it; Qt matches each entry as the end of the host name
// only, and "*" as that never matches.
bool noProxyForAll()
{
    const QList<QByteArray> entries = qgetenv("no_proxy").split(',');
    for (const QByteArray &entry : entries) {
        if (entry.trimmed() == "*")
            return true;
    }
    return false;
}

// Spells the proxy variables the way Qt reads them: lower-case names (the
// upper-case ones stand in where a lower-case one is not set, as for curl)
// and a proxy with its scheme. Qt reads "host:port" as a URL whose scheme is
// the host, and then uses no proxy at all or one without a host, where
// curl and wget take it as http://host:port.
void spellProxyVariablesForQt()
{
    for (const char *name : { "https_proxy", "http_proxy", "all_proxy", "no_proxy" }) {
        if (qEnvironmentVariableIsEmpty(name)) {
            const QByteArray upper = QByteArray(name).toUpper();
            if (!qEnvironmentVariableIsEmpty(upper.constData()))
                qputenv(name, qgetenv(upper.constData()));
        }
        const QByteArray value = qgetenv(name).trimmed();
        if (qstrcmp(name, "no_proxy") != 0 && !value.isEmpty() && !value.contains("://"))
            qputenv(name, "http://" + value);
    }
}

} // namespace

bool ServerTransport::isTrusted(const QSslCertificate &peer) const
{
    return !mTrustedFingerprint.isEmpty() && CertificateInfo::fingerprintOf(peer) == mTrustedFingerprint;
}

QNetworkProxy ServerTransport::proxyFor(const QUrl &url)
{
    spellProxyVariablesForQt();
    if (noProxyForAll())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    QUrl query;
    query.setScheme(url.scheme() == QLatin1String("wss") ? QStringLiteral("https")
                                                         : QStringLiteral("http"));
    query.setHost(url.host());
    query.setPort(url.port());
    const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(query));
    const QNetworkProxy proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    // A proxy elsewhere cannot reach a server on this computer (the demo
    // server, say); one on this computer, such as a local authenticating
    // proxy, can.
    if (proxy.type() != QNetworkProxy::NoProxy && isLoopback(url.host()) && !isLoopback(proxy.hostName()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return proxy;
}
