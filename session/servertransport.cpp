#include "servertransport.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include "certificateinfo.h"

QUrl ServerTransport::url(const QString &host, int port) const
{
    const QString scheme = mSecure ? QStringLiteral("wss://") : QStringLiteral("ws://");
    return QUrl(scheme + host + QLatin1Char(':') + QString::number(port, 10), QUrl::TolerantMode);
}

bool ServerTransport::isTrusted(const QSslCertificate &peer) const
{
    return !mTrustedFingerprint.isEmpty() && CertificateInfo::fingerprintOf(peer) == mTrustedFingerprint;
}

QNetworkProxy ServerTransport::proxyFor(const QUrl &url)
{
    QUrl query;
    query.setScheme(url.scheme() == QLatin1String("wss") ? QStringLiteral("https")
                                                         : QStringLiteral("http"));
    query.setHost(url.host());
    query.setPort(url.port());
    const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(query));
    return proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
}
