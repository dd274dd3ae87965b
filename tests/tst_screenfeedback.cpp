#include <QQuickItem>
#include <QTcpServer>
#include <QtTest>

#include "configtestsupport.h"
#include "qmltypes.h"
#include "screenstate.h"
#include "windowdriver.h"

// What the real window tells the user, driven by clicks and the pointer:
// the names of a start without clicks, long names on one line with the
// whole name in a tooltip, failures that stay until read, the shade under
// the pointer, and edits that outlive the program.
class tst_ScreenFeedback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sixArgumentStartNamesAndWaits();
    void editedServerSurvivesRestart();
    void longServerNameStaysOnOneLine_data();
    void longServerNameStaysOnOneLine();
    void longObjectAndDeviceNamesStayOnOneLine();
    void namesFromTheServerShownAsWritten();
    void failureStaysUntilRead();
    void newsLetsClicksThrough();
    void takenPortNamesThePort();
    void shadeFollowsThePointer_data();
    void shadeFollowsThePointer();

private:
    // Logs in to row 0 by clicks with password "secret" and waits until the
    // object rows are shown.
    bool loginByClicks();
    bool bannerShows(const QString &text) const
    {
        QQuickItem *banner = m_ui->item("recMessage");
        return banner && banner->isVisible()
            && WindowDriver::text(m_ui->item("messageShow")).endsWith(text);
    }
    QObject *bannerTimer() const { return m_ui->object("timerRecMessage"); }

    WindowDriver *m_ui = nullptr;
};

void tst_ScreenFeedback::initTestCase()
{
    registerQmlTypes();
}

void tst_ScreenFeedback::init()
{
    m_ui = new WindowDriver;
    QVERIFY(m_ui->isValid());
}

void tst_ScreenFeedback::cleanup()
{
    delete m_ui;
    m_ui = nullptr;
}

bool tst_ScreenFeedback::loginByClicks()
{
    if (!m_ui->click(m_ui->delegate("listServer", 0))
        || !QTest::qWaitFor([this] { return m_ui->isOpen("connectToServerDialog"); })
        || !m_ui->click(m_ui->item("password")))
        return false;
    m_ui->type(QStringLiteral("secret"));
    return m_ui->click(m_ui->dialogButton("connectToServerDialog", QStringLiteral("Yes")))
        && QTest::qWaitFor([this] { return m_ui->mc->curState() == ScreenState::ObjectList; }, 10000)
        && QTest::qWaitFor([this] { return m_ui->delegate("listDevices", 0) != nullptr; }, 10000);
}

// Started with six arguments the window passes through both waiting screens
// and names the server by its address and port, the object, and all its
// devices, on the screens and in the messages.
void tst_ScreenFeedback::sixArgumentStartNamesAndWaits()
{
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_ui->server.port());
    QStringList screens;
    const QStringList names{ "offlineItem", "connectToServer", "connectedToServer", "connectToObject",
                             "connectedToObject" };
    auto recordScreen = [&] {
        for (const QString &name : names) {
            QQuickItem *screen = m_ui->item(qPrintable(name));
            if (screen && screen->isVisible())
                screens << name;
        }
    };
    QStringList headings;
    const QByteArrayList arguments{ "rurozi-client", "127.0.0.1", QByteArray::number(m_ui->server.port()),
                                    "user", "secret", "0", QByteArray::number(m_ui->localPort) };
    QVERIFY(m_ui->start({}, arguments, [&] {
        recordScreen();
        connect(m_ui->mc, &MainCode::curStateChanged, this, [&] {
            recordScreen();
            headings << WindowDriver::text(m_ui->item("headingServer"));
        });
    }));
    QTRY_COMPARE(m_ui->mc->curState(), int(ScreenState::DeviceSession));
    QCOMPARE(screens, (QStringList{ "connectToServer", "connectedToServer", "connectToObject",
                                    "connectedToObject" }));
    QCOMPARE(headings.value(0), server);

    QQuickItem *session = m_ui->item("connectedToObject");
    QCOMPARE(WindowDriver::text(m_ui->item("sessionServer", session)), QStringLiteral("Сервер: ") + server);
    QCOMPARE(WindowDriver::text(m_ui->item("sessionObject", session)),
             QStringLiteral("Объект: Подстанция Северная"));
    QCOMPARE(WindowDriver::text(m_ui->item("sessionDevice", session)),
             QStringLiteral("Устройство: Терминал 1, Терминал 2"));
    QVERIFY(bannerShows(QStringLiteral("Подключились к объекту Подстанция Северная\n"
                                       "Устройство: Терминал 1, Терминал 2")));
    const QString shown = WindowDriver::text(m_ui->item("messageShow"));
    QVERIFY2(shown.startsWith(QStringLiteral("Подключились к серверу ") + server), qPrintable(shown));
}

// A server edited in the window is what the next start shows.
void tst_ScreenFeedback::editedServerSurvivesRestart()
{
    QVERIFY(m_ui->start({ "Alpha|10.0.0.1|7001|оператор" }));
    QVERIFY(m_ui->click(m_ui->delegate("listServer", 0), Qt::RightButton));
    QTRY_VERIFY(m_ui->isOpen("menuListServer"));
    QVERIFY(m_ui->click(m_ui->item("menuItemEdit")));
    QTRY_VERIFY(m_ui->isOpen("addServer"));
    QVERIFY(m_ui->click(m_ui->item("nameServer")));
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(QStringLiteral("Альфа"));
    QVERIFY(m_ui->click(m_ui->dialogButton("addServer", QStringLiteral("Yes"))));
    QTRY_VERIFY(!m_ui->object("addServer")->property("visible").toBool());

    QVERIFY(m_ui->restart());
    QTRY_VERIFY(m_ui->delegate("listServer", 0));
    QQuickItem *row = m_ui->delegate("listServer", 0);
    QCOMPARE(WindowDriver::text(m_ui->item("serverName", row)), QStringLiteral("Альфа"));
    QCOMPARE(withoutIds(listRows(publishedServerList(*m_ui->engine))),
             QStringList{ "Альфа|10.0.0.1|7001|оператор" });
}

void tst_ScreenFeedback::longServerNameStaysOnOneLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("one long word") << QString(120, QChar(0x0416));
    QTest::newRow("many words") << QStringLiteral("Центральный сервер диспетчерской службы района").repeated(3);
    QTest::newRow("several lines") << QStringLiteral("Первая строка\nвторая строка\nтретья строка");
}

// A long name takes one line cut with «…», so its row is as high as any
// other and nothing spills over the row above; the whole name shows in a
// tooltip while the pointer rests on the row or the row has the focus.
void tst_ScreenFeedback::longServerNameStaysOnOneLine()
{
    QFETCH(QString, name);
    QVERIFY(m_ui->start({ "Короткий|10.0.0.1|7001|", name + "|10.0.0.2|7002|" }));
    QVERIFY(m_ui->drawFrame());
    QQuickItem *shortRow = m_ui->delegate("listServer", 0);
    QQuickItem *longRow = m_ui->delegate("listServer", 1);
    QQuickItem *label = m_ui->item("serverName", longRow);
    QVERIFY(shortRow && longRow && label);
    QCOMPARE(WindowDriver::text(label), name);
    QCOMPARE(label->property("lineCount").toInt(), 1);
    QVERIFY(label->property("truncated").toBool());
    QCOMPARE(longRow->height(), shortRow->height());
    QCOMPARE(longRow->y(), shortRow->y() + shortRow->height());
    QVERIFY(label->mapToItem(longRow, QPointF(0, 0)).y() >= 0);

    QVERIFY(m_ui->hover(shortRow));
    QTRY_COMPARE(m_ui->toolTip(), QString());
    QVERIFY(m_ui->hover(longRow));
    QTRY_COMPARE(m_ui->toolTip(), name);
    QVERIFY(m_ui->hover(nullptr));
    QTRY_COMPARE(m_ui->toolTip(), QString());
    QVERIFY(m_ui->tabTo(longRow));
    QTRY_COMPARE(m_ui->toolTip(), name);
}

// Object and device names from the server take one line on the tree and on
// the session screen, with the whole name in a tooltip.
void tst_ScreenFeedback::longObjectAndDeviceNamesStayOnOneLine()
{
    const QString object = QStringLiteral("Подстанция 110 кВ «Северная», ячейка ввода №2").repeated(2);
    const QString device = QStringLiteral("Терминал защиты и автоматики").repeated(3);
    m_ui->server.objects = { FakeServer::object(object, 1, { device, QStringLiteral("Второй") }),
                             FakeServer::object(QStringLiteral("РП-4"), 1, { QString() }) };
    QVERIFY(m_ui->startWithFakeServer());
    QVERIFY(loginByClicks());
    QVERIFY(m_ui->click(m_ui->delegate("listDevices", 0)));
    const QList<QPair<int, QString>> rows{ { 0, object }, { 1, object + QStringLiteral(": ") + device } };
    const qreal oneLine = m_ui->item("name_device_on_server", m_ui->delegate("listDevices", 3))->height();
    for (const auto &row : rows) {
        QQuickItem *r = m_ui->delegate("listDevices", row.first);
        QQuickItem *label = m_ui->item("name_device_on_server", r);
        QCOMPARE(WindowDriver::text(label), row.second);
        QCOMPARE(label->property("lineCount").toInt(), 1);
        QVERIFY(label->property("truncated").toBool());
        QCOMPARE(label->height(), oneLine);
        QVERIFY(m_ui->hover(r));
        QTRY_COMPARE(m_ui->toolTip(), row.second);
    }

    QVERIFY(m_ui->click(m_ui->delegate("listDevices", 1)));
    QTRY_COMPARE(m_ui->mc->curState(), int(ScreenState::DeviceSession));
    QQuickItem *line = m_ui->item("sessionDevice", m_ui->item("connectedToObject"));
    QCOMPARE(line->property("lineCount").toInt(), 1);
    QVERIFY(line->property("truncated").toBool());
    QVERIFY(m_ui->hover(line));
    QTRY_COMPARE(m_ui->toolTip(), QStringLiteral("Устройство: ") + device);
}

// Names from the server are shown as written on the tree, the session
// screen and the banner: one that looks like HTML is never read as markup
// (which would drop its tags, restyle it or make part of it a link).
void tst_ScreenFeedback::namesFromTheServerShownAsWritten()
{
    const QString object = QStringLiteral("<b>ТП</b>-2");
    const QString device = QStringLiteral("<a href=\"x\">Защита</a>");
    m_ui->server.objects = { FakeServer::object(object, 1, { device }) };
    QVERIFY(m_ui->startWithFakeServer());
    QVERIFY(loginByClicks());
    QQuickItem *row = m_ui->delegate("listDevices", 0);
    // The banner's next message starts afresh, with the object's name.
    QVERIFY(QMetaObject::invokeMethod(m_ui->item("recMessage"), "dismiss"));
    QVERIFY(m_ui->click(row));
    QTRY_COMPARE(m_ui->mc->curState(), int(ScreenState::DeviceSession));
    QTRY_VERIFY(bannerShows(device));

    const QList<QQuickItem *> labels{ m_ui->item("name_device_on_server", row),
                                      m_ui->item("sessionDevice", m_ui->item("connectedToObject")),
                                      m_ui->item("messageShow") };
    for (QQuickItem *label : labels) {
        QVERIFY2(WindowDriver::text(label).contains(device), qPrintable(WindowDriver::text(label)));
        QVERIFY(label->property("contentWidth").toReal() > 0);
        QString link;
        for (qreal y = 0; y < label->height() && link.isEmpty(); y += 2) {
            for (qreal x = 0; x < label->width() && link.isEmpty(); x += 2)
                QMetaObject::invokeMethod(label, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
        }
        QVERIFY2(link.isEmpty(), qPrintable(label->objectName()));
    }
}

// A failure stays 6 s, and not at all while the pointer rests on it; a
// click on it dismisses it without working the bar below it.
void tst_ScreenFeedback::failureStaysUntilRead()
{
    QVERIFY(m_ui->start({ "Alpha|10.0.0.1|7001|" }));
    QVERIFY(m_ui->click(m_ui->item("textField_portForPO")));
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(QStringLiteral("abc"));
    m_ui->key(Qt::Key_Return);
    QVERIFY(bannerShows(QStringLiteral("Порт должен быть числом от 1 до 65535")));
    QCOMPARE(bannerTimer()->property("interval").toInt(), 6000);
    QVERIFY(bannerTimer()->property("running").toBool());

    QQuickItem *banner = m_ui->item("recMessage");
    QVERIFY(m_ui->hover(banner));
    QTRY_VERIFY(!bannerTimer()->property("running").toBool());
    QVERIFY(banner->isVisible());
    QVERIFY(m_ui->hover(nullptr));
    QTRY_VERIFY(bannerTimer()->property("running").toBool());

    // The banner lies over «Добавить сервер».
    QVERIFY(m_ui->item("buttonAddServer")->contains(
            m_ui->item("buttonAddServer")->mapFromScene(m_ui->centreOf(banner))));
    QVERIFY(m_ui->click(banner));
    QVERIFY(!banner->isVisible());
    QVERIFY(!bannerTimer()->property("running").toBool());
    QVERIFY(!m_ui->object("addServer")->property("visible").toBool());
}

// News keeps the banner as it was: 2 s whatever the pointer does, and a
// click goes through it to the bar below.
void tst_ScreenFeedback::newsLetsClicksThrough()
{
    QVERIFY(m_ui->startWithFakeServer());
    QVERIFY(loginByClicks());
    QVERIFY(bannerShows(QStringLiteral("Подключились к серверу Стенд")));
    QCOMPARE(bannerTimer()->property("interval").toInt(), 2000);
    QQuickItem *banner = m_ui->item("recMessage");
    QVERIFY(m_ui->hover(banner));
    QVERIFY(m_ui->drawFrame());
    QVERIFY(bannerTimer()->property("running").toBool());

    // The session client writes to its socket once it has closed.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
    QVERIFY(m_ui->click(banner));
    QTRY_COMPARE(m_ui->mc->curState(), int(ScreenState::ServerList));
}

// A local port that another program holds is named in the failure.
void tst_ScreenFeedback::takenPortNamesThePort()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, m_ui->localPort));
    QVERIFY(m_ui->startWithFakeServer());
    QVERIFY(loginByClicks());
    QVERIFY(m_ui->click(m_ui->delegate("listDevices", 3)));
    const QString failure = QStringLiteral("\nНе удалось запустить прослушку порта %1. Возможно порт занят.\n")
                                    .arg(m_ui->localPort);
    QTRY_VERIFY(WindowDriver::text(m_ui->item("messageShow")).contains(failure));
    QCOMPARE(bannerTimer()->property("interval").toInt(), 6000);
    QTRY_COMPARE(m_ui->mc->curState(), int(ScreenState::ObjectList));
}

void tst_ScreenFeedback::shadeFollowsThePointer_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("target"); // a delegate "view:index", or an item "screen/name"

    QTest::newRow("server row") << false << "listServer:0";
    QTest::newRow("add bar") << false << "offlineItem/buttonAddServer";
    QTest::newRow("object row") << true << "listDevices:0";
    QTest::newRow("device row") << true << "listDevices:3";
    QTest::newRow("disconnect bar") << true << "connectedToServer/buttonDisconnect";
}

// Rows and bars show a light shade while the pointer rests on them and a
// deeper one while pressed, and nothing once it has left.
void tst_ScreenFeedback::shadeFollowsThePointer()
{
    QFETCH(bool, loggedIn);
    QFETCH(QString, target);
    QVERIFY(m_ui->startWithFakeServer());
    if (loggedIn)
        QVERIFY(loginByClicks());
    QQuickItem *under = nullptr;
    if (target.contains(QLatin1Char(':'))) {
        under = m_ui->delegate(qPrintable(target.section(QLatin1Char(':'), 0, 0)),
                               target.section(QLatin1Char(':'), 1).toInt());
    } else {
        under = m_ui->item(qPrintable(target.section(QLatin1Char('/'), 1)),
                           m_ui->item(qPrintable(target.section(QLatin1Char('/'), 0, 0))));
    }
    QVERIFY(under);
    QCOMPARE(m_ui->shade(under).alpha(), 0);

    QVERIFY(m_ui->hover(under));
    QTRY_VERIFY(m_ui->shade(under).alpha() > 0);
    const QColor hovered = m_ui->shade(under);
    QCOMPARE(hovered.rgb() & 0xffffff, QColor("#1075d0").rgb() & 0xffffff);
    QTest::mousePress(m_ui->window(), Qt::LeftButton, Qt::NoModifier, m_ui->centreOf(under));
    QTRY_VERIFY(m_ui->shade(under).alpha() > hovered.alpha());
    // Released outside the row, so nothing is clicked.
    QTest::mouseRelease(m_ui->window(), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QVERIFY(m_ui->hover(nullptr));
    QTRY_COMPARE(m_ui->shade(under).alpha(), 0);
    QVERIFY(!m_ui->hasFocusFrame(under));
}

QTEST_MAIN(tst_ScreenFeedback)
#include "tst_screenfeedback.moc"
