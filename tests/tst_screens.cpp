#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

#include "configtestsupport.h"
#include "screenstate.h"
#include "fakeserver.h"
#include "maincode.h"
#include "qmltypes.h"
#include "testsupport.h"
#include "windowdriver.h"

// The real main.qml with a real controller, driven only by mouse clicks and
// key presses on the window; the server is a fake central server on
// 127.0.0.1 and the ПО a real TCP client on the local port.
class tst_Screens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void portField_data();
    void portField();
    void directoryDialog_data();
    void directoryDialog();
    void deleteAsksFirst();
    void loginDialogStartsConnection();

    void treeRows_data();
    void treeRows();
    void deviceRowClickAsksController_data();
    void deviceRowClickAsksController();
    void treeRefreshAndDisconnect();

    void sessionScreenFollowsRelay();
    void portForThisComputer_data();
    void portForThisComputer();
    void waitingScreenCancel_data();
    void waitingScreenCancel();

private:
    // Writes config/Servers with these "name|ip|port|login" rows and the
    // local port, then opens the window on it.
    bool start(const QStringList &servers);
    // A directory with one server: the fake central server, login "user".
    bool startWithFakeServer();
    // Logs in to row 0 through the login dialog with password "secret" and
    // waits until the object rows are shown.
    bool loginByClicks();
    // Clicks a server row with this button and waits until what it opens
    // has finished opening.
    bool openFromServerRow(int row, Qt::MouseButton button);

    QQuickWindow *window() const;
    QObject *object(const char *name, QObject *under = nullptr) const;
    QQuickItem *item(const char *name, QObject *under = nullptr) const;
    bool drawFrame();
    bool click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton);
    // Clicks a field, selects what it holds and types the text over it.
    bool typeInto(QQuickItem *field, const QString &text);
    QQuickItem *dialogButton(const char *dialog, const QString &text) const;
    QQuickItem *delegate(const char *view, int index) const;
    // "name|address" of every row of the server list as the screen shows it.
    QStringList shownServers() const;
    // A visible text item in any window of the application showing this text.
    bool textOnScreen(const QString &text) const;

    TemporaryWorkingDir *m_workDir = nullptr;
    FakeServer *m_server = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    MainCode *m_mc = nullptr;
    quint16 m_localPort = 0;
};

static QString text(const QObject *o)
{
    return o ? o->property("text").toString() : QStringLiteral("<missing>");
}

void tst_Screens::initTestCase()
{
    registerQmlTypes();
}

void tst_Screens::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
    m_server = new FakeServer;
    QVERIFY(m_server->isListening());
    m_server->autoplay = true;
    m_server->objects = {
        FakeServer::object(QStringLiteral("Подстанция Северная"), 1,
                           { QStringLiteral("Терминал 1"), QStringLiteral("Терминал 2") }),
        FakeServer::object(QStringLiteral("РП-4"), 1, { QString() }),
        FakeServer::object(QStringLiteral("ТП-2"), 2, { QStringLiteral("Защита ввода") }),
        FakeServer::object(QStringLiteral("Склад"), 0, { QStringLiteral("Счётчик") }),
    };
    m_localPort = freePort();
}

void tst_Screens::cleanup()
{
    // The window goes first, so no binding sees the controller vanish.
    delete m_engine;
    delete m_mc;
    delete m_server;
    delete m_workDir;
    m_engine = nullptr;
    m_mc = nullptr;
    m_server = nullptr;
    m_workDir = nullptr;
}

bool tst_Screens::start(const QStringList &servers)
{
    QJsonArray list;
    for (const QString &row : servers) {
        const QStringList f = row.split(QLatin1Char('|'));
        list.append(QJsonObject{ { "name", f.value(0) }, { "ip", f.value(1) },
                                 { "port", f.value(2) }, { "login", f.value(3) } });
    }
    QDir().mkpath(QStringLiteral("config"));
    QFile file(QStringLiteral("config/Servers"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{ { "TcpPort", m_localPort }, { "Servers", list } }).toJson());
    file.close();

    m_engine = new QQmlApplicationEngine;
    m_mc = new MainCode(m_engine->rootContext());
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    return window() && QTest::qWaitForWindowExposed(window()) && QTest::qWaitForWindowActive(window())
        && m_mc->tcpPortInPO() == m_localPort;
}

bool tst_Screens::startWithFakeServer()
{
    return start({ QStringLiteral("Стенд|127.0.0.1|%1|user").arg(m_server->port()) });
}

bool tst_Screens::loginByClicks()
{
    return openFromServerRow(0, Qt::LeftButton) && typeInto(item("password"), QStringLiteral("secret"))
        && click(dialogButton("connectToServerDialog", QStringLiteral("Yes")))
        && QTest::qWaitFor([this] { return m_mc->curState() == ScreenState::ObjectList; }, 10000)
        && QTest::qWaitFor([this] { return delegate("listDevices", 0) != nullptr; }, 10000);
}

bool tst_Screens::openFromServerRow(int row, Qt::MouseButton button)
{
    QObject *popup = object(button == Qt::LeftButton ? "connectToServerDialog" : "menuListServer");
    return popup && click(delegate("listServer", row), button)
        && QTest::qWaitFor([popup] { return popup->property("opened").toBool(); });
}

QQuickWindow *tst_Screens::window() const
{
    return m_engine ? qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0)) : nullptr;
}

QObject *tst_Screens::object(const char *name, QObject *under) const
{
    return (under ? under : window())->findChild<QObject *>(QLatin1String(name));
}

QQuickItem *tst_Screens::item(const char *name, QObject *under) const
{
    return qobject_cast<QQuickItem *>(object(name, under));
}

// Positioners and popups lay out while a frame is being prepared, so what
// the user sees is only in place once a frame has been drawn.
bool tst_Screens::drawFrame()
{
    QSignalSpy swapped(window(), &QQuickWindow::frameSwapped);
    window()->update();
    return swapped.wait(5000);
}

bool tst_Screens::click(QQuickItem *target, Qt::MouseButton button)
{
    if (!drawFrame() || !target || !target->isVisible() || target->width() <= 0 || target->height() <= 0)
        return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window(), button, Qt::NoModifier, centre.toPoint());
    return true;
}

bool tst_Screens::typeInto(QQuickItem *field, const QString &text)
{
    if (!click(field) || !field->hasActiveFocus())
        return false;
    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window(), Qt::Key_Backspace);
    for (const QChar c : text) {
        const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, window(), key, QString(c), Qt::NoModifier);
    }
    return field->property("text").toString() == text;
}

// The standard buttons of a dialog are visual children of its footer only.
QQuickItem *tst_Screens::dialogButton(const char *dialog, const QString &label) const
{
    QObject *d = object(dialog);
    auto *footer = d ? d->property("footer").value<QQuickItem *>() : nullptr;
    return WindowDriver::findItem(footer, [&label](QQuickItem *candidate) {
        return candidate->inherits("QQuickAbstractButton") && text(candidate) == label;
    });
}

QQuickItem *tst_Screens::delegate(const char *view, int index) const
{
    QQuickItem *result = nullptr;
    QObject *v = object(view);
    if (v)
        QMetaObject::invokeMethod(v, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, result), Q_ARG(int, index));
    return result;
}

QStringList tst_Screens::shownServers() const
{
    QStringList result;
    const int count = object("listServer")->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *row = delegate("listServer", i);
        result << text(item("serverName", row)) + QLatin1Char('|') + text(item("serverAddress", row));
    }
    return result;
}

bool tst_Screens::textOnScreen(const QString &wanted) const
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(w);
        if (quick && quick->isVisible()
            && WindowDriver::findItem(quick->contentItem(), [&wanted](QQuickItem *candidate) {
                   return candidate->isVisible() && text(candidate) == wanted;
               }))
            return true;
    }
    return false;
}

void tst_Screens::portField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key"); // 0: a click on clickOn instead
    QTest::addColumn<QString>("clickOn");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("refused");

    QTest::newRow("number and Enter") << "6123" << int(Qt::Key_Enter) << "" << true << false;
    QTest::newRow("number and Return") << "6124" << int(Qt::Key_Return) << "" << true << false;
    QTest::newRow("highest port and Return") << "65535" << int(Qt::Key_Return) << "" << true << false;
    QTest::newRow("letters and Return") << "abc" << int(Qt::Key_Return) << "" << false << true;
    QTest::newRow("zero and Enter") << "0" << int(Qt::Key_Enter) << "" << false << true;
    QTest::newRow("above the range and Return") << "70000" << int(Qt::Key_Return) << "" << false << true;
    QTest::newRow("number and Escape") << "6125" << int(Qt::Key_Escape) << "" << false << false;
    QTest::newRow("number and a click on the heading") << "6126" << 0 << "headingServers" << false << false;
    QTest::newRow("number and a click on the empty list") << "6127" << 0 << "listServer" << false << false;
}

// Enter or Return stores and saves a port from 1 to 65535; anything else is
// refused at once with a failure message giving the range. Escape or a
// click elsewhere brings back the stored number; either way the field lets
// go of the focus and shows the port the controller holds.
void tst_Screens::portField()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, clickOn);
    QFETCH(bool, confirmed);
    QFETCH(bool, refused);

    QVERIFY(start({}));
    auto *field = item("textField_portForPO");
    QVERIFY(field);
    QCOMPARE(text(field), QString::number(m_localPort));
    QVERIFY(typeInto(field, typed));

    if (key)
        QTest::keyClick(window(), Qt::Key(key));
    else
        QVERIFY(click(item(qPrintable(clickOn))));

    const int expected = confirmed ? typed.toInt() : m_localPort;
    QVERIFY(!field->hasActiveFocus());
    QCOMPARE(m_mc->tcpPortInPO(), expected);
    QCOMPARE(text(field), QString::number(expected));
    int saved = -1;
    savedRows(&saved);
    QCOMPARE(saved, expected);
    QCOMPARE(item("recMessage")->isVisible(), refused);
    if (refused) {
        QCOMPARE(text(item("messageShow")), QStringLiteral("Порт должен быть числом от 1 до 65535"));
        QVERIFY(m_mc->messageIsFailure());
    }
}

void tst_Screens::directoryDialog_data()
{
    QTest::addColumn<int>("editRow"); // -1: the add bar
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("saved");

    const QString alpha = QStringLiteral("Alpha|10.0.0.1|7001|оператор");
    const QString beta = QStringLiteral("Beta|10.0.0.2|7002|");
    QTest::newRow("add")
        << -1 << QStringList{ "Gamma", "10.0.0.3", "7003" } << QString()
        << QStringList{ alpha, beta, "Gamma|10.0.0.3|7003|" }
        << QStringList{ alpha, beta, "Gamma|10.0.0.3|7003|" };
    QTest::newRow("add with a name in use")
        << -1 << QStringList{ "Alpha", "10.0.0.9", "7009" }
        << QStringLiteral("Ошибка создания сервера: Сервер с таким именем уже есть")
        << QStringList{ alpha, beta } << QStringList{ alpha, beta };
    QTest::newRow("add with an address in use")
        << -1 << QStringList{ "Delta", "10.0.0.2", "7002" }
        << QStringLiteral("Ошибка создания сервера: Сервер с таким ip адресом и Tcp портом уже есть")
        << QStringList{ alpha, beta } << QStringList{ alpha, beta };
    QTest::newRow("add without a name")
        << -1 << QStringList{ "", "10.0.0.4", "7004" }
        << QStringLiteral("Ошибка создания сервера: Имя сервера не задано") << QStringList{ alpha, beta }
        << QStringList{ alpha, beta };
    QTest::newRow("edit")
        << 0 << QStringList{ "Alpha", "10.0.0.1", "7100" } << QString()
        << QStringList{ "Alpha|10.0.0.1|7100|оператор", beta }
        << QStringList{ "Alpha|10.0.0.1|7100|оператор", beta };
    QTest::newRow("edit to a name in use")
        << 1 << QStringList{ "Alpha", "10.0.0.2", "7002" }
        << QStringLiteral("Ошибка редактирования сервера: Сервер с таким именем уже есть")
        << QStringList{ alpha, beta } << QStringList{ alpha, beta };
}

// The add bar opens the dialog empty, even after an edit; "Редактировать"
// opens it, under the same title, with the values of the last right click.
// Yes adds or edits through the controller, and a refusal shows as a
// critical message made of the mode's prefix and the controller's reason.
void tst_Screens::directoryDialog()
{
    QFETCH(int, editRow);
    QFETCH(QStringList, fields);
    QFETCH(QString, error);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, saved);

    const QStringList initial{ "Alpha|10.0.0.1|7001|оператор", "Beta|10.0.0.2|7002|" };
    QVERIFY(start(initial));
    QObject *dialog = object("addServer");
    QVERIFY(dialog);
    const QList<QQuickItem *> inputs{ item("nameServer"), item("ipServer"), item("portServer") };
    QVERIFY(!inputs.contains(nullptr));
    auto fieldTexts = [&inputs] {
        return QStringList{ text(inputs[0]), text(inputs[1]), text(inputs[2]) };
    };

    if (editRow < 0) {
        // An edit first, so the add has something to clear.
        QVERIFY(openFromServerRow(0, Qt::RightButton));
        QVERIFY(click(item("menuItemEdit")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(click(dialogButton("addServer", QStringLiteral("No"))));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(click(item("buttonAddServer")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(fieldTexts(), QStringList({ "", "", "" }));
    } else {
        // A right click on the other row first, left with Escape.
        QVERIFY(openFromServerRow(1 - editRow, Qt::RightButton));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!object("menuListServer")->property("visible").toBool());
        QVERIFY(openFromServerRow(editRow, Qt::RightButton));
        QVERIFY(click(item("menuItemEdit")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(fieldTexts(), initial.at(editRow).split(QLatin1Char('|')).mid(0, 3));
    }
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Добавить сервер"));

    for (int i = 0; i < inputs.size(); ++i)
        QVERIFY(typeInto(inputs[i], fields[i]));
    QVERIFY(click(dialogButton("addServer", QStringLiteral("Yes"))));
    QTRY_VERIFY(!dialog->property("visible").toBool());

    QObject *message = object("messageErrorAddServer");
    QVERIFY(message);
    if (error.isEmpty()) {
        QVERIFY(!message->property("visible").toBool());
    } else {
        QTRY_VERIFY(textOnScreen(error));
        QVERIFY(message->property("visible").toBool());
    }
    QCOMPARE(withoutIds(listRows(publishedServerList(*m_engine))), rows);
    int port = -1;
    QCOMPARE(savedRows(&port), saved);
    QStringList shown;
    for (const QString &row : rows) {
        const QStringList f = row.split(QLatin1Char('|'));
        shown << f[0] + QLatin1Char('|') + f[1] + QLatin1Char(':') + f[2];
    }
    QTRY_COMPARE(shownServers(), shown);
}

// "Удалить" asks about the right-clicked row by its name first: «No» keeps
// it, «Yes» removes it.
void tst_Screens::deleteAsksFirst()
{
    QVERIFY(start({ "Alpha|10.0.0.1|7001|", "Beta|10.0.0.2|7002|" }));
    QCOMPARE(shownServers(), QStringList({ "Alpha|10.0.0.1:7001", "Beta|10.0.0.2:7002" }));
    QObject *question = object("deleteServer");
    QVERIFY(question);
    for (const char *answer : { "No", "Yes" }) {
        QVERIFY(openFromServerRow(0, Qt::RightButton));
        QVERIFY(click(item("menuItemDelete")));
        QTRY_VERIFY(question->property("opened").toBool());
        QCOMPARE(text(item("deleteQuestion")), QStringLiteral("Удалить сервер «Alpha»?"));
        QCOMPARE(withoutIds(listRows(publishedServerList(*m_engine))).size(), 2);
        QVERIFY(click(dialogButton("deleteServer", QString::fromLatin1(answer))));
        QTRY_VERIFY(!question->property("visible").toBool());
    }

    QCOMPARE(withoutIds(listRows(publishedServerList(*m_engine))), QStringList{ "Beta|10.0.0.2|7002|" });
    int port = 0;
    QCOMPARE(savedRows(&port), QStringList{ "Beta|10.0.0.2|7002|" });
    QTRY_COMPARE(shownServers(), QStringList{ "Beta|10.0.0.2:7002" });
    QVERIFY(!object("addServer")->property("visible").toBool());
    QVERIFY(!object("messageErrorAddServer")->property("visible").toBool());
}

// The login dialog names its server, opens with the stored login and an
// empty password, also after a cancelled attempt with a typed one; No
// connects nothing, Yes logs in and the object list follows.
void tst_Screens::loginDialogStartsConnection()
{
    QVERIFY(startWithFakeServer());
    QObject *dialog = object("connectToServerDialog");
    QQuickItem *login = item("login");
    QQuickItem *password = item("password");
    QVERIFY(dialog && login && password);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Введите логин/пароль"));

    QVERIFY(openFromServerRow(0, Qt::LeftButton));
    QCOMPARE(text(item("loginServerName")), QStringLiteral("Стенд"));
    QVERIFY(item("loginServerName")->isVisible());
    QCOMPARE(text(login), QStringLiteral("user"));
    QCOMPARE(text(password), QString());
    QVERIFY(typeInto(password, QStringLiteral("typo")));
    QVERIFY(click(dialogButton("connectToServerDialog", QStringLiteral("No"))));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(m_mc->curState(), int(ScreenState::ServerList));
    QCOMPARE(m_server->connections, 0);

    QVERIFY(openFromServerRow(0, Qt::LeftButton));
    QCOMPARE(text(login), QStringLiteral("user"));
    QCOMPARE(text(password), QString());

    QSignalSpy states(m_mc, &MainCode::curStateChanged);
    QVERIFY(typeInto(password, QStringLiteral("secret")));
    QVERIFY(click(dialogButton("connectToServerDialog", QStringLiteral("Yes"))));
    QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToServer));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
    QVERIFY(m_server->loggedIn);
    QCOMPARE(text(item("headingServer")), QStringLiteral("Стенд"));
    QCOMPARE(text(item("messageShow")), QStringLiteral("Подключились к серверу Стенд"));
    QVERIFY(item("recMessage")->isVisible());
}

void tst_Screens::treeRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("underHeader");
    QTest::addColumn<QString>("dot"); // empty on an object row

    QTest::newRow("object") << 0 << "Подстанция Северная" << false << "";
    QTest::newRow("its first device") << 1 << "Подстанция Северная: Терминал 1" << true
                                      << "qrc:/image/state_green.png";
    QTest::newRow("its second device") << 2 << "Подстанция Северная: Терминал 2" << true
                                       << "qrc:/image/state_green.png";
    QTest::newRow("single device without a name") << 3 << "РП-4" << false << "qrc:/image/state_green.png";
    QTest::newRow("single device, busy object") << 4 << "ТП-2: Защита ввода" << false
                                                << "qrc:/image/state_on.png";
    QTest::newRow("single device, object offline") << 5 << "Склад: Счётчик" << false
                                                   << "qrc:/image/state_off.png";
}

// Device rows under a collapsed object take no space; a click on the object
// shows them indented, with the dot of their state, and turns the chevron;
// a second click hides them again. Rows of single devices always show.
void tst_Screens::treeRows()
{
    QFETCH(int, row);
    QFETCH(QString, label);
    QFETCH(bool, underHeader);
    QFETCH(QString, dot);

    QVERIFY(startWithFakeServer());
    QVERIFY(loginByClicks());
    QCOMPARE(object("listDevices")->property("count").toInt(), 6);
    QQuickItem *header = delegate("listDevices", 0);
    QQuickItem *r = delegate("listDevices", row);
    QVERIFY(header && r);
    QQuickItem *name = item("name_device_on_server", r);
    QQuickItem *chevron = item("image_deployed", r);
    QQuickItem *state = item("image_state_canConnect", r);
    QVERIFY(name && chevron && state);
    QCOMPARE(text(name), label);

    auto checkShown = [&](bool shown) {
        QCOMPARE(r->isVisible(), shown);
        QCOMPARE(r->height(), shown ? name->height() + 30 : 0.0);
    };
    checkShown(!underHeader);
    QCOMPARE(chevron->rotation(), 0.0);

    QVERIFY(click(header));
    checkShown(true);
    QCOMPARE(name->mapToItem(r, QPointF(0, 0)).x(), underHeader ? 42.0 : 21.0);
    QCOMPARE(name->y(), 15.0);
    QCOMPARE(chevron->isVisible(), dot.isEmpty());
    QCOMPARE(state->isVisible(), !dot.isEmpty());
    if (dot.isEmpty())
        QCOMPARE(chevron->rotation(), 180.0);
    else
        QCOMPARE(state->property("source").toUrl(), QUrl(dot));

    QVERIFY(click(header));
    checkShown(!underHeader);
    QCOMPARE(chevron->rotation(), 0.0);
}

void tst_Screens::deviceRowClickAsksController_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("banner");

    QTest::newRow("reachable") << 1 << int(ScreenState::DeviceSession)
                               << "Подключились к объекту Подстанция Северная\nУстройство: Терминал 1";
    QTest::newRow("busy") << 4 << int(ScreenState::ObjectList) << "Устройство не доступно\nОбъект занят";
    QTest::newRow("offline") << 5 << int(ScreenState::ObjectList) << "Устройство не доступно\nОбъект не в сети";
}

// A click on any device row goes to the controller, whatever the dot says:
// a reachable device opens, the others are refused with a message that says
// why.
void tst_Screens::deviceRowClickAsksController()
{
    QFETCH(int, row);
    QFETCH(int, state);
    QFETCH(QString, banner);

    QVERIFY(startWithFakeServer());
    QVERIFY(loginByClicks());
    QVERIFY(click(delegate("listDevices", 0)));
    QVERIFY(click(delegate("listDevices", row)));
    QTRY_COMPARE(m_mc->curState(), state);
    // Earlier messages may still be on the banner, stacked above.
    QTRY_VERIFY2(text(item("messageShow")).endsWith(banner), qPrintable(text(item("messageShow"))));
}

// "Обновить список объектов" asks the server again and the tree comes back
// collapsed; "Отключиться" leaves the server.
void tst_Screens::treeRefreshAndDisconnect()
{
    QVERIFY(startWithFakeServer());
    QVERIFY(loginByClicks());
    QVERIFY(click(delegate("listDevices", 0)));
    QVERIFY(delegate("listDevices", 1)->isVisible());

    QVERIFY(click(item("updateObjects")));
    QTRY_COMPARE(m_server->count(QStringLiteral("getListObj")), 2);
    QTRY_VERIFY(delegate("listDevices", 1) && !delegate("listDevices", 1)->isVisible());

    // The session client writes to its socket once it has closed.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
    QVERIFY(click(item("buttonDisconnect", item("connectedToServer"))));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ServerList));
}

// The device session screen shows where the relay leads and follows the ПО
// connecting, both counters and the ПО leaving; "Отключиться" ends the
// device connection and returns to the tree.
void tst_Screens::sessionScreenFollowsRelay()
{
    QVERIFY(startWithFakeServer());
    QVERIFY(loginByClicks());
    QVERIFY(click(delegate("listDevices", 0)));
    QVERIFY(click(delegate("listDevices", 2)));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::DeviceSession));

    QQuickItem *screen = item("connectedToObject");
    QCOMPARE(text(item("sessionServer", screen)), QStringLiteral("Сервер: Стенд"));
    QCOMPARE(text(item("sessionObject", screen)), QStringLiteral("Объект: Подстанция Северная"));
    QCOMPARE(text(item("sessionDevice", screen)), QStringLiteral("Устройство: Терминал 2"));
    QCOMPARE(text(item("sessionPort", screen)), QStringLiteral("Tcp порт: %1").arg(m_localPort));
    QQuickItem *status = item("labelPOConnected", screen);
    QQuickItem *towardsDevice = item("labelCountMessagePO", screen);
    QQuickItem *towardsPo = item("labelCountMessageObj", screen);
    const QString free = QStringLiteral("Порт свободен - ПО не подключено");
    const QString sent = QStringLiteral("Пользователь. Отправлено пакетов: %1");
    const QString received = QStringLiteral("Объект. Отправлено пакетов: %1");
    QCOMPARE(text(status), free);
    QCOMPARE(text(towardsDevice), sent.arg(0));
    QCOMPARE(text(towardsPo), received.arg(0));

    QTcpSocket po;
    po.connectToHost(QHostAddress::LocalHost, m_localPort);
    QVERIFY(po.waitForConnected(5000));
    QTRY_COMPARE(text(status), QStringLiteral("ПО подключено"));

    po.write("\x01\x03\x00\x00\x00\x02", 6);
    QTRY_COMPARE(text(towardsDevice), sent.arg(1));
    QTRY_COMPARE(text(towardsPo), received.arg(1));
    QTRY_COMPARE(po.bytesAvailable(), qint64(6));

    po.disconnectFromHost();
    QTRY_COMPARE(text(status), free);
    QCOMPARE(m_mc->countMessagePO(), 0);
    QCOMPARE(m_mc->countMessageObj(), 0);
    // The counters' text follows the counts within a tenth of a second.
    QTRY_COMPARE(text(towardsDevice), sent.arg(0));
    QTRY_COMPARE(text(towardsPo), received.arg(0));

    QVERIFY(click(item("buttonDisconnect", screen)));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::ObjectList));
}

void tst_Screens::portForThisComputer_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<QString>("shown");

    QTest::newRow("left as it is") << 0 << false << "Порт доступен из сети";
    QTest::newRow("checked") << 1 << true << "Порт доступен только с этого компьютера";
    QTest::newRow("checked and cleared") << 2 << false << "Порт доступен из сети";
}

// The checkbox under the port field starts cleared, saves each click at
// once (the field only while checked), and the device screen says in one
// line whether the port it opened is for this computer or the network.
void tst_Screens::portForThisComputer()
{
    QFETCH(int, clicks);
    QFETCH(bool, localOnly);
    QFETCH(QString, shown);

    QVERIFY(startWithFakeServer());
    QQuickItem *box = item("checkBox_portLocalOnly");
    QVERIFY(box);
    QCOMPARE(text(box), QStringLiteral("Только для этого компьютера"));
    QVERIFY(!box->property("checked").toBool());
    for (int i = 0; i < clicks; ++i)
        QVERIFY(click(box));
    QCOMPARE(box->property("checked").toBool(), localOnly);
    QCOMPARE(m_mc->tcpPortLocalOnly(), localOnly);
    const QJsonObject saved = QJsonDocument::fromJson(readConfig()).object();
    QCOMPARE(saved.contains(QStringLiteral("TcpPortLocalOnly")), localOnly);
    QCOMPARE(saved.value(QStringLiteral("TcpPortLocalOnly")).toBool(), localOnly);

    QVERIFY(loginByClicks());
    QVERIFY(click(delegate("listDevices", 0)));
    QVERIFY(click(delegate("listDevices", 2)));
    QTRY_COMPARE(m_mc->curState(), int(ScreenState::DeviceSession));
    QCOMPARE(text(item("sessionPortScope", item("connectedToObject"))), shown);
    QTcpSocket po;
    po.connectToHost(QHostAddress::LocalHost, m_localPort);
    QVERIFY(po.waitForConnected(5000));
    QTRY_VERIFY(m_mc->poConnected());
}

void tst_Screens::waitingScreenCancel_data()
{
    QTest::addColumn<bool>("toObject");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("back");

    QTest::newRow("server") << false << "connectToServer" << int(ScreenState::ServerList);
    QTest::newRow("object") << true << "connectToObject" << int(ScreenState::ObjectList);
}

// "Отмена" leaves a waiting screen that the server never answers.
void tst_Screens::waitingScreenCancel()
{
    QFETCH(bool, toObject);
    QFETCH(QString, screen);
    QFETCH(int, back);

    QVERIFY(startWithFakeServer());
    if (toObject) {
        m_server->connectAnswer = QString();
        QVERIFY(loginByClicks());
        QVERIFY(click(delegate("listDevices", 3)));
        QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToObject));
    } else {
        m_server->autoplay = false;
        QVERIFY(openFromServerRow(0, Qt::LeftButton));
        QVERIFY(typeInto(item("password"), QStringLiteral("secret")));
        QVERIFY(click(dialogButton("connectToServerDialog", QStringLiteral("Yes"))));
        QCOMPARE(m_mc->curState(), int(ScreenState::ConnectingToServer));
        QVERIFY(m_server->waitForPeer());
    }

    QQuickItem *waiting = item(qPrintable(screen));
    QVERIFY(waiting && waiting->isVisible());
    QQuickItem *cancel = item("buttonCancel", waiting);
    QVERIFY(cancel);
    QCOMPARE(text(item("buttonLabel", cancel)), QStringLiteral("Отмена"));
    QCOMPARE(cancel->height(), 50.0);
    QCOMPARE(cancel->width(), 350.0);
    QCOMPARE(cancel->mapToScene(QPointF(0, 0)).y(), 370.0);

    if (!toObject) {
        // The session client writes to its socket once it has closed.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QTcpSocket): device not open");
    }
    QVERIFY(click(cancel));
    QCOMPARE(m_mc->curState(), back);
    QVERIFY(!waiting->isVisible());
}

QTEST_MAIN(tst_Screens)
#include "tst_screens.moc"
