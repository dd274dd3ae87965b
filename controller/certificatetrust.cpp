/*
 * Gives the session its transport before each connection and turns a refused certificate into one
 * question, or into a failure for the start from arguments. prepare() must run before connecting,
 * since refused() answers from the mServer and mInteractive it stored. A refusal fills the
 * dialog's properties. trust() stores the fingerprint and asks for a reconnect, and cancel() only
 * withdraws the question.
 */
#include "certificatetrust.h"

#include "loginuser.h"
#include "serverdirectory.h"

CertificateTrust::CertificateTrust(ServerDirectory *directory, LoginUser *session, QObject *parent)
    : QObject(parent)
    , mDirectory(directory)
    , mSession(session)
{
    connect(mSession, &LoginUser::signal_certificateRefused, this, &CertificateTrust::refused);
}

void CertificateTrust::prepare(const ServerItem &server, bool interactive)
{
    // A question still open from an earlier attempt is withdrawn before the new server replaces
    // mServer.
    stopAsking();
    mServer = server;
    mInteractive = interactive;
    // The argument server has no directory id, so its stored certificate is found by address and
    // port instead.
    if (!interactive)
        mServer.trustedCertificate = mDirectory->trustedCertificate(server.ip_addr, server.tcp_port.toInt());
    mSession->setSecure(mServer.secure, mServer.trustedCertificate);
}

QString CertificateTrust::warning() const
{
    if (!mCertificate.differsFromStored())
        return QString();
    return QStringLiteral("Сертификат сервера изменился. Это может означать подмену сервера.");
}

QString CertificateTrust::validity() const
{
    if (mCertificate.expired())
        return QStringLiteral("Срок действия сертификата истёк");
    if (mCertificate.notYetValid())
        return QStringLiteral("Срок действия сертификата ещё не начался");
    return QString();
}

// The session reports a refusal before the connection error that takes the
// user back to the server list, where the question then waits.
void CertificateTrust::refused(const CertificateInfo &certificate)
{
    if (!mInteractive) {
        emit failure(QStringLiteral("Сертификат сервера не прошёл проверку: ") + certificate.reason());
        return;
    }
    mCertificate = certificate;
    mServerName = mServer.name;
    mAsking = true;
    emit changed();
}

void CertificateTrust::trust()
{
    if (!mAsking)
        return;
    const QString fingerprint = mCertificate.fingerprint();
    stopAsking();
    // When the directory cannot store the fingerprint, nothing reconnects and the question is
    // already gone.
    if (!mDirectory->trustCertificate(mServer.id, fingerprint))
        return;
    mServer.trustedCertificate = fingerprint;
    mSession->setSecure(mServer.secure, fingerprint);
    emit reconnect();
}

void CertificateTrust::cancel()
{
    stopAsking();
}

void CertificateTrust::stopAsking()
{
    // changed is emitted only when asking actually turns off, so repeated cancels stay silent.
    if (!mAsking)
        return;
    mAsking = false;
    emit changed();
}
