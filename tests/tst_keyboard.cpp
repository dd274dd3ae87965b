#include <QFontMetricsF>
#include <QQuickItem>
#include <QtTest>

#include "configtestsupport.h"
#include "qmltypes.h"
#include "screenstate.h"
#include "testcertificates.h"
#include "windowdriver.h"

// The real window worked with the keyboard alone: Tab between the fields,
// rows and bars, Enter, Space, Escape, the arrows and the menu keys.
class tst_Keyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholePathWithoutMouse();
    void tabReachesEverythingOnTheServerList();
    void rowKeyOpensLogin_data();
    void rowKeyOpensLogin();
    void menuKeysReachEditAndDelete_data();
    void menuKeysReachEditAndDelete();
    void enterConfirmsDialogs_data();
    void enterConfirmsDialogs();
    void treeKeys();
    void escapeLeavesWaitingScreens_data();
    void escapeLeavesWaitingScreens();
    void secureCheckboxByKeys();
    void certificateQuestionByKeys();
    void certificateNamesShownAsWritten();

private:
    bool state(int expected) const
    {
        return QTest::qWaitFor([this, expected] { return m_ui->mc->curState() == expected; }, 10000);
    }
    // Logs in to the fake server from its row with the keyboard and waits
    // for the object rows.
    bool loginByKeys();
    // Starts the window with one secure entry for the server at the port.
    bool startWithSecureEntry(quint16 port)
    {
        return writeConfig(QStringLiteral("{\"TcpPort\": %1, \"Servers\": [{\"name\": \"Защищённый\", "
                                          "\"ip\": \"127.0.0.1\", \"port\": \"%2\", \"login\": \"user\", "
                                          "\"Secure\": true}]}")
                                   .arg(m_ui->localPort)
                                   .arg(port)
                                   .toUtf8())
            && m_ui->start({});
    }

    // Connects to the first server by keys, as far as the question about its
    // certificate.
    bool connectUntilCertificateQuestion()
    {
        if (!m_ui->tabTo(m_ui->delegate("listServer", 0)))
            return false;
        m_ui->key(Qt::Key_Return);
        if (!QTest::qWaitFor([this] { return m_ui->isOpen("connectToServerDialog"); }, 5000))
            return false;
        m_ui->type(QStringLiteral("secret"));
        m_ui->key(Qt::Key_Return);
        return QTest::qWaitFor([this] { return m_ui->isOpen("certificateDialog"); }, 10000);
    }

    WindowDriver *m_ui = nullptr;
};

void tst_Keyboard::initTestCase()
{
    registerQmlTypes();
}

void tst_Keyboard::init()
{
    m_ui = new WindowDriver;
    QVERIFY(m_ui->isValid());
}

void tst_Keyboard::cleanup()
{
    delete m_ui;
    m_ui = nullptr;
}

bool tst_Keyboard::loginByKeys()
{
    if (!m_ui->tabTo(m_ui->delegate("listServer", 0)))
        return false;
    m_ui->key(Qt::Key_Return);
    if (!QTest::qWaitFor([this] { return m_ui->isOpen("connectToServerDialog"); }))
        return false;
    m_ui->type(QStringLiteral("secret"));
    m_ui->key(Qt::Key_Return);
    return state(ScreenState::ObjectList)
        && QTest::qWaitFor([this] { return m_ui->delegate("listDevices", 0) != nullptr; }, 10000);
}

// From an empty directory to a device session and back without the mouse:
// add a server, log in, expand an object, open its device, leave the device
// and then the server.
void tst_Keyboard::wholePathWithoutMouse()
{
    QVERIFY(m_ui->start({}));
    QVERIFY(m_ui->tabTo(m_ui->item("buttonAddServer")));
    QVERIFY(m_ui->hasFocusFrame(m_ui->item("buttonAddServer")));
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(m_ui->isOpen("addServer"));
    QTRY_VERIFY(m_ui->item("nameServer")->hasActiveFocus());
    m_ui->type(QStringLiteral("Stand"));
    m_ui->key(Qt::Key_Tab);
    m_ui->type(QStringLiteral("127.0.0.1"));
    m_ui->key(Qt::Key_Tab);
    m_ui->type(QString::number(m_ui->server.port()));
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(!m_ui->object("addServer")->property("visible").toBool());
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList{ QStringLiteral("Stand|127.0.0.1|%1|").arg(m_ui->server.port()) });
    QTRY_VERIFY(m_ui->item("buttonAddServer")->hasActiveFocus());

    QTRY_VERIFY(m_ui->delegate("listServer", 0));
    QVERIFY(m_ui->drawFrame());
    m_ui->key(Qt::Key_Backtab);
    QQuickItem *row = m_ui->delegate("listServer", 0);
    QVERIFY(row && row->hasActiveFocus());
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(m_ui->isOpen("connectToServerDialog"));
    QTRY_VERIFY(m_ui->item("login")->hasActiveFocus());
    m_ui->type(QStringLiteral("user"));
    m_ui->key(Qt::Key_Tab);
    m_ui->type(QStringLiteral("secret"));
    m_ui->key(Qt::Key_Enter);
    QVERIFY(state(ScreenState::ObjectList));
    QTRY_VERIFY(m_ui->delegate("listDevices", 0));

    QQuickItem *header = m_ui->delegate("listDevices", 0);
    QVERIFY(m_ui->tabTo(header));
    QVERIFY(m_ui->hasFocusFrame(header));
    m_ui->key(Qt::Key_Right);
    QQuickItem *device = m_ui->delegate("listDevices", 2);
    QTRY_VERIFY(device->isVisible());
    QVERIFY(m_ui->tabTo(device));
    m_ui->key(Qt::Key_Return);
    QVERIFY(state(ScreenState::DeviceSession));
    QCOMPARE(m_ui->mc->nameDevice(), QStringLiteral("Терминал 2"));

    QVERIFY(m_ui->tabTo(m_ui->item("buttonDisconnect", m_ui->item("connectedToObject"))));
    m_ui->key(Qt::Key_Space);
    QVERIFY(state(ScreenState::ObjectList));
    QVERIFY(m_ui->tabTo(m_ui->item("buttonDisconnect", m_ui->item("connectedToServer"))));
    // The session client writes to its socket once it has closed.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
    m_ui->key(Qt::Key_Return);
    QVERIFY(state(ScreenState::ServerList));
}

// Tab goes from the port field and its checkbox through every server row
// to «Добавить сервер» and round again; the frame follows the focus over
// the rows and the bar. Space on the checkbox sets the port for this
// computer only.
void tst_Keyboard::tabReachesEverythingOnTheServerList()
{
    QVERIFY(m_ui->start({ "Alpha|10.0.0.1|7001|", "Beta|10.0.0.2|7002|", "Gamma|10.0.0.3|7003|" }));
    QVERIFY(m_ui->drawFrame());
    const QList<QQuickItem *> chain{ m_ui->item("textField_portForPO"), m_ui->item("checkBox_portLocalOnly"),
                                     m_ui->delegate("listServer", 0),   m_ui->delegate("listServer", 1),
                                     m_ui->delegate("listServer", 2),   m_ui->item("buttonAddServer") };
    QVERIFY(!chain.contains(nullptr));
    for (int round = 0; round < 2; ++round) {
        for (QQuickItem *expected : chain) {
            m_ui->key(Qt::Key_Tab);
            QCOMPARE(m_ui->focused(), expected);
            for (QQuickItem *other : chain.mid(2)) {
                QCOMPARE(m_ui->hasFocusFrame(other), other == expected);
            }
        }
    }
    m_ui->key(Qt::Key_Backtab);
    QCOMPARE(m_ui->focused(), chain.at(4));

    QVERIFY(m_ui->tabTo(chain.at(1)));
    m_ui->key(Qt::Key_Space);
    QTRY_VERIFY(m_ui->mc->tcpPortLocalOnly());
}

void tst_Keyboard::rowKeyOpensLogin_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// Enter or Space on a row does what its click does: the login dialog opens
// for that server with the focus in its first empty field; Escape cancels it
// and the focus is back on the row.
void tst_Keyboard::rowKeyOpensLogin()
{
    QFETCH(int, key);
    QVERIFY(m_ui->start({ "Alpha|10.0.0.1|7001|оператор", "Beta|10.0.0.2|7002|" }));
    QQuickItem *row = m_ui->delegate("listServer", 1);
    QVERIFY(m_ui->tabTo(row));
    m_ui->key(Qt::Key(key));
    QTRY_VERIFY(m_ui->isOpen("connectToServerDialog"));
    QCOMPARE(WindowDriver::text(m_ui->item("loginServerName")), QStringLiteral("Beta"));
    QTRY_VERIFY(m_ui->item("login")->hasActiveFocus());

    m_ui->key(Qt::Key_Escape);
    QTRY_VERIFY(!m_ui->object("connectToServerDialog")->property("visible").toBool());
    QCOMPARE(m_ui->mc->curState(), int(ScreenState::ServerList));
    QTRY_VERIFY(row->hasActiveFocus());

    m_ui->key(Qt::Key_Backtab);
    m_ui->key(Qt::Key(key));
    QTRY_VERIFY(m_ui->isOpen("connectToServerDialog"));
    QCOMPARE(WindowDriver::text(m_ui->item("loginServerName")), QStringLiteral("Alpha"));
    QCOMPARE(WindowDriver::text(m_ui->item("login")), QStringLiteral("оператор"));
    QTRY_VERIFY(m_ui->item("password")->hasActiveFocus());
}

void tst_Keyboard::menuKeysReachEditAndDelete_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

// The Menu key or Shift+F10 opens a row's menu; the arrows and Enter pick
// «Редактировать», which edits that row and saves it, and «Удалить», whose
// question Enter answers with yes.
void tst_Keyboard::menuKeysReachEditAndDelete()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QVERIFY(m_ui->start({ "Alpha|10.0.0.1|7001|", "Beta|10.0.0.2|7002|" }));
    auto openMenu = [&] {
        m_ui->key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        return QTest::qWaitFor([this] { return m_ui->isOpen("menuListServer"); });
    };

    QVERIFY(m_ui->tabTo(m_ui->delegate("listServer", 1)));
    QVERIFY(openMenu());
    m_ui->key(Qt::Key_Down);
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(m_ui->isOpen("addServer"));
    QCOMPARE(WindowDriver::text(m_ui->item("nameServer")), QStringLiteral("Beta"));
    QTRY_VERIFY(m_ui->item("nameServer")->hasActiveFocus());
    m_ui->key(Qt::Key_Tab);
    m_ui->key(Qt::Key_Tab);
    m_ui->key(Qt::Key_Backspace);
    m_ui->type(QStringLiteral("9"));
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(!m_ui->object("addServer")->property("visible").toBool());
    int port = 0;
    QCOMPARE(savedRows(&port), (QStringList{ "Alpha|10.0.0.1|7001|", "Beta|10.0.0.2|7009|" }));
    QTRY_VERIFY(m_ui->delegate("listServer", 1)->hasActiveFocus());

    QVERIFY(openMenu());
    m_ui->key(Qt::Key_Down);
    m_ui->key(Qt::Key_Down);
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(m_ui->isOpen("deleteServer"));
    QCOMPARE(WindowDriver::text(m_ui->item("deleteQuestion")), QStringLiteral("Удалить сервер «Beta»?"));
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(!m_ui->object("deleteServer")->property("visible").toBool());
    QCOMPARE(savedRows(&port), QStringList{ "Alpha|10.0.0.1|7001|" });
}

void tst_Keyboard::enterConfirmsDialogs_data()
{
    QTest::addColumn<int>("field"); // Tab presses from the first field
    QTest::newRow("Enter in the name") << 0;
    QTest::newRow("Enter in the address") << 1;
    QTest::newRow("Enter in the port") << 2;
}

// The add dialog opens with its first field focused, and Enter in any field
// adds what the fields hold, as «Yes» does.
void tst_Keyboard::enterConfirmsDialogs()
{
    QFETCH(int, field);
    QVERIFY(m_ui->start({}));
    QVERIFY(m_ui->tabTo(m_ui->item("buttonAddServer")));
    m_ui->key(Qt::Key_Space);
    QTRY_VERIFY(m_ui->isOpen("addServer"));
    QTRY_VERIFY(m_ui->item("nameServer")->hasActiveFocus());
    const QStringList values{ "Новый", "10.0.0.5", "7005" };
    for (int i = 0; i < values.size(); ++i) {
        m_ui->type(values.at(i));
        if (i < 2)
            m_ui->key(Qt::Key_Tab);
    }
    for (int i = 2; i > field; --i)
        m_ui->key(Qt::Key_Backtab);
    m_ui->key(Qt::Key_Enter);
    QTRY_VERIFY(!m_ui->object("addServer")->property("visible").toBool());
    QCOMPARE(withoutIds(listRows(publishedServerList(*m_ui->engine))), QStringList{ "Новый|10.0.0.5|7005|" });
}

// On the object tree Enter and Space work a row as a click: an object
// expands and collapses, a device connects (or is refused with the reason);
// Right and Left expand and collapse; «Обновить список объектов» takes Enter.
void tst_Keyboard::treeKeys()
{
    QVERIFY(m_ui->startWithFakeServer());
    QVERIFY(loginByKeys());
    QQuickItem *header = m_ui->delegate("listDevices", 0);
    QQuickItem *device = m_ui->delegate("listDevices", 1);
    QVERIFY(m_ui->tabTo(m_ui->item("updateObjects")));
    m_ui->key(Qt::Key_Return);
    QTRY_COMPARE(m_ui->server.count(QStringLiteral("getListObj")), 2);
    QTRY_VERIFY(m_ui->delegate("listDevices", 0) != header);
    header = m_ui->delegate("listDevices", 0);
    device = m_ui->delegate("listDevices", 1);

    QVERIFY(m_ui->tabTo(header));
    const QList<QPair<Qt::Key, bool>> steps{ { Qt::Key_Return, true }, { Qt::Key_Space, false },
                                             { Qt::Key_Right, true }, { Qt::Key_Right, true },
                                             { Qt::Key_Left, false }, { Qt::Key_Enter, true } };
    for (const auto &step : steps) {
        m_ui->key(step.first);
        QTRY_COMPARE(device->isVisible(), step.second);
    }

    QQuickItem *busy = m_ui->delegate("listDevices", 4);
    QVERIFY(m_ui->tabTo(busy));
    m_ui->key(Qt::Key_Space);
    QTRY_VERIFY(WindowDriver::text(m_ui->item("messageShow")).endsWith(
            QStringLiteral("Устройство не доступно\nОбъект занят")));
    QCOMPARE(m_ui->mc->curState(), int(ScreenState::ObjectList));

    // The refusal reloads the list, which comes back collapsed.
    QTRY_COMPARE(m_ui->server.count(QStringLiteral("getListObj")), 3);
    QTRY_VERIFY(m_ui->delegate("listDevices", 0) != header);
    header = m_ui->delegate("listDevices", 0);
    device = m_ui->delegate("listDevices", 1);
    QVERIFY(m_ui->tabTo(header));
    m_ui->key(Qt::Key_Right);
    QVERIFY(m_ui->tabTo(device));
    m_ui->key(Qt::Key_Enter);
    QVERIFY(state(ScreenState::DeviceSession));
    QCOMPARE(m_ui->mc->nameDevice(), QStringLiteral("Терминал 1"));
}

void tst_Keyboard::escapeLeavesWaitingScreens_data()
{
    QTest::addColumn<bool>("toObject");
    QTest::addColumn<int>("back");
    QTest::newRow("wait for the server") << false << int(ScreenState::ServerList);
    QTest::newRow("wait for the device") << true << int(ScreenState::ObjectList);
}

// Escape on either waiting screen does what «Отмена» does.
void tst_Keyboard::escapeLeavesWaitingScreens()
{
    QFETCH(bool, toObject);
    QFETCH(int, back);
    QVERIFY(m_ui->startWithFakeServer());
    if (toObject) {
        m_ui->server.connectAnswer = QString();
        QVERIFY(loginByKeys());
        QVERIFY(m_ui->tabTo(m_ui->delegate("listDevices", 3)));
        m_ui->key(Qt::Key_Return);
        QVERIFY(state(ScreenState::ConnectingToObject));
    } else {
        m_ui->server.autoplay = false;
        QVERIFY(m_ui->tabTo(m_ui->delegate("listServer", 0)));
        m_ui->key(Qt::Key_Return);
        QTRY_VERIFY(m_ui->isOpen("connectToServerDialog"));
        m_ui->type(QStringLiteral("secret"));
        m_ui->key(Qt::Key_Return);
        QVERIFY(state(ScreenState::ConnectingToServer));
        QVERIFY(m_ui->server.waitForPeer());
        // The session client writes to its socket once it has closed.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
    }

    m_ui->key(Qt::Key_Escape);
    QCOMPARE(m_ui->mc->curState(), back);
    if (toObject)
        QTRY_COMPARE(m_ui->server.count(QStringLiteral("disconnectFromObj")), 1);
    else
        QTRY_VERIFY(m_ui->server.peerDisconnected);
}

// «Защищённое соединение (TLS)» follows the port field in the add dialog:
// Tab reaches it, Space checks it and Enter saves the entry as secure; the
// edit dialog shows it checked, and clearing it saves the entry as ws://.
void tst_Keyboard::secureCheckboxByKeys()
{
    QVERIFY(m_ui->start({}));
    QVERIFY(m_ui->tabTo(m_ui->item("buttonAddServer")));
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(m_ui->isOpen("addServer"));
    QTRY_VERIFY(m_ui->item("nameServer")->hasActiveFocus());
    for (const QString &value : { QStringLiteral("Защищённый"), QStringLiteral("10.0.0.7") }) {
        m_ui->type(value);
        m_ui->key(Qt::Key_Tab);
    }
    m_ui->type(QStringLiteral("443"));
    m_ui->key(Qt::Key_Tab);
    QQuickItem *secure = m_ui->item("secureServer");
    QVERIFY(secure->hasActiveFocus());
    QCOMPARE(WindowDriver::text(secure), QStringLiteral("Защищённое соединение (TLS)"));
    QVERIFY(!secure->property("checked").toBool());
    m_ui->key(Qt::Key_Space);
    QVERIFY(secure->property("checked").toBool());
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(!m_ui->object("addServer")->property("visible").toBool());
    QVERIFY(readConfig().contains("\"Secure\": true"));

    QTRY_VERIFY(m_ui->delegate("listServer", 0));
    QVERIFY(m_ui->tabTo(m_ui->delegate("listServer", 0)));
    m_ui->key(Qt::Key_Menu);
    QTRY_VERIFY(m_ui->isOpen("menuListServer"));
    m_ui->key(Qt::Key_Down);
    m_ui->key(Qt::Key_Return);
    QTRY_VERIFY(m_ui->isOpen("addServer"));
    QVERIFY(secure->property("checked").toBool());
    QVERIFY(m_ui->tabTo(secure));
    m_ui->key(Qt::Key_Space);
    m_ui->key(Qt::Key_Enter);
    QTRY_VERIFY(!m_ui->object("addServer")->property("visible").toBool());
    QVERIFY(!readConfig().contains("Secure"));
}

// A secure server whose certificate does not verify: the question opens
// with the focus on «Отмена», so Enter leaves the user on the server list
// with nothing stored; the next attempt asks again, and «Доверять» (Tab to
// it, Enter) stores the fingerprint and logs in.
void tst_Keyboard::certificateQuestionByKeys()
{
    TestCertificates certificates;
    QVERIFY(certificates.make());
    FakeServer secureServer(certificates.serverConfiguration(QStringLiteral("self")));
    secureServer.autoplay = true;
    const QString fingerprint = CertificateInfo::fingerprintOf(certificates.certificate(QStringLiteral("self")));
    QVERIFY(startWithSecureEntry(secureServer.port()));
    QObject *dialog = m_ui->object("certificateDialog");
    QVERIFY(dialog);

    for (const bool trusting : { false, true }) {
        QVERIFY(connectUntilCertificateQuestion());
        QCOMPARE(m_ui->mc->curState(), int(ScreenState::ServerList));
        QTRY_VERIFY(m_ui->item("certificateCancelButton")->hasActiveFocus());
        QVERIFY(WindowDriver::text(m_ui->item("certificateFingerprint")).endsWith(CertificateInfo::grouped(fingerprint)));
        QCOMPARE(WindowDriver::text(m_ui->item("certificateSubject")),
                 QStringLiteral("Владелец: CN=127.0.0.1, O=Rurozi Tests"));
        QCOMPARE(WindowDriver::text(m_ui->item("certificateQuestion")),
                 QStringLiteral("Доверять этому сертификату для этого сервера?"));
        QVERIFY(!m_ui->item("certificateWarning")->isVisible());
        QVERIFY(!m_ui->item("certificateValidityNote")->isVisible());
        if (trusting) {
            m_ui->key(Qt::Key_Backtab);
            QVERIFY(m_ui->item("certificateTrustButton")->hasActiveFocus());
        }
        m_ui->key(Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        if (!trusting) {
            QCOMPARE(m_ui->mc->curState(), int(ScreenState::ServerList));
            QVERIFY(!readConfig().contains("TrustedCertificate"));
        }
    }
    QVERIFY(state(ScreenState::ObjectList));
    QVERIFY(readConfig().contains(fingerprint.toLatin1()));
    QVERIFY(secureServer.loggedIn);
}

// The owner and issuer come from whoever answers at the server's address:
// markup in them is shown character by character, never read as HTML that
// could restyle the question or fetch an image from the network.
void tst_Keyboard::certificateNamesShownAsWritten()
{
    TestCertificates certificates;
    QVERIFY(certificates.make());
    const QString markup = QStringLiteral("<b>x</b><img src=\"i.png\">");
    // openssl's -subj takes \/ for a slash inside a value.
    const QString subject = QStringLiteral("/CN=") + QString(markup).replace(QLatin1Char('/'), QStringLiteral("\\/"));
    QVERIFY(certificates.selfSigned(QStringLiteral("markup"), subject, QStringLiteral("subjectAltName=IP:127.0.0.1")));
    FakeServer secureServer(certificates.serverConfiguration(QStringLiteral("markup")));
    QVERIFY(startWithSecureEntry(secureServer.port()));
    QVERIFY(connectUntilCertificateQuestion());

    for (const char *name : { "certificateSubject", "certificateIssuer" }) {
        QQuickItem *label = m_ui->item(name);
        const QString shown = WindowDriver::text(label);
        QVERIFY2(shown.endsWith(QStringLiteral("CN=") + markup), qPrintable(shown));
        const QFontMetricsF metrics(label->property("font").value<QFont>());
        QTRY_COMPARE(qRound(label->property("contentWidth").toReal()), qRound(metrics.horizontalAdvance(shown)));
    }
}

QTEST_MAIN(tst_Keyboard)
#include "tst_keyboard.moc"
