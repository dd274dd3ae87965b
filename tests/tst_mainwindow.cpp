/*
 * Drives the application's main QML window through a real controller and checks what it shows: the
 * fixed window size and title, which screen each state reveals, the message banner's stacking,
 * growth, line limit and timeout, and the animated waiting dots. Each test gets a fresh temporary
 * working directory, engine and controller from init, and cleanup destroys them with the engine
 * first. Tests change the window only through MainCode setters, then read the properties of items
 * found by objectName. QML timers are fired by invoking their triggered signal instead of waiting
 * for the interval.
 */
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include "maincode.h"
#include "screenstate.h"
#include "qmltypes.h"
#include "testsupport.h"

// The real main.qml loaded with a real controller.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fixedSizeAndTitle();
    void oneScreenPerState_data();
    void oneScreenPerState();
    void bannerStacksAndExpires();
    void bannerGrowsWithLongText();
    void bannerKeepsTheNewestLines();
    void bannerHoldsAFailureUntilItHides();
    void waitingDotsCycle_data();
    void waitingDotsCycle();

private:
    QQuickWindow *window() const;
    template<typename T = QObject>
    T *child(const char *name) const
    {
        return window()->findChild<T *>(QLatin1String(name));
    }
    void raise(const QString &text, bool failure = false);
    static void fire(QObject *timer);

    TemporaryWorkingDir *m_workDir = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    MainCode *m_mainCode = nullptr;
};

void tst_MainWindow::initTestCase()
{
    // Runs once before any test, so every engine created later in init can resolve the types
    // main.qml uses.
    registerQmlTypes();
}

void tst_MainWindow::init()
{
    m_workDir = new TemporaryWorkingDir;
    QVERIFY(m_workDir->isValid());
    m_engine = new QQmlApplicationEngine;
    // The controller gets the engine's root context before main.qml is loaded, so that context is
    // prepared when the file's bindings first evaluate.
    m_mainCode = new MainCode(m_engine->rootContext());
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    // Exactly one root object is expected, and it must be the window; waiting for exposure makes
    // later size and visibility checks read a shown window.
    QCOMPARE(m_engine->rootObjects().size(), 1);
    QVERIFY(window());
    QVERIFY(QTest::qWaitForWindowExposed(window()));
}

void tst_MainWindow::cleanup()
{
    // The window goes first, so no binding sees the controller vanish.
    delete m_engine;
    // The controller goes after the engine and the working directory goes last; the pointers are
    // then cleared so nothing stale survives into the next init.
    delete m_mainCode;
    delete m_workDir;
    m_mainCode = nullptr;
    m_engine = nullptr;
    m_workDir = nullptr;
}

QQuickWindow *tst_MainWindow::window() const
{
    // value(0) yields null when loading produced no root object, so window() returns null rather
    // than failing the lookup; init checks for this.
    return qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0));
}

void tst_MainWindow::raise(const QString &text, bool failure)
{
    // The failure flag and text are set before showMessage turns true, so the banner sees both
    // when it reacts; resetting it to false makes every call a fresh false-to-true change, even
    // for repeated text.
    m_mainCode->setMessageIsFailure(failure);
    m_mainCode->setTextMessage(text);
    m_mainCode->setShowMessage(true);
    m_mainCode->setShowMessage(false);
}

// Lets a QML timer fire now instead of waiting for its interval.
void tst_MainWindow::fire(QObject *timer)
{
    QVERIFY(timer);
    // A stopped timer fails the test here rather than getting a tick it would never have produced.
    QVERIFY(timer->property("running").toBool());
    // Emitting triggered runs the QML handler at once; it does not restart or stop the timer by
    // itself.
    QVERIFY(QMetaObject::invokeMethod(timer, "triggered"));
}

void tst_MainWindow::fixedSizeAndTitle()
{
    QQuickWindow *w = window();
    // Equal minimum, maximum and current size pin the window at 350 by 420.
    QCOMPARE(w->minimumSize(), QSize(350, 420));
    QCOMPARE(w->maximumSize(), QSize(350, 420));
    QCOMPARE(w->size(), QSize(350, 420));
    QVERIFY(w->isVisible());
    QCOMPARE(w->title(), QStringLiteral("RUROZI-КЛИЕНТ v1.01 14.10.2021"));

    m_mainCode->setTitleProg(QStringLiteral("Другой"));
    QCOMPARE(w->title(), QStringLiteral("Другой"));
}

void tst_MainWindow::oneScreenPerState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("visibleScreen");

    QTest::newRow("server list") << int(ScreenState::ServerList) << "offlineItem";
    QTest::newRow("connecting to server") << int(ScreenState::ConnectingToServer) << "connectToServer";
    QTest::newRow("object list") << int(ScreenState::ObjectList) << "connectedToServer";
    QTest::newRow("connecting to object") << int(ScreenState::ConnectingToObject) << "connectToObject";
    QTest::newRow("device session") << int(ScreenState::DeviceSession) << "connectedToObject";
    // An empty expected name matches none of the five screens, so for -1 and 5 every screen must
    // be hidden.
    QTest::newRow("below range") << -1 << "";
    QTest::newRow("above range") << 5 << "";
}

// Exactly the screen of the current state is visible; none outside 0-4.
void tst_MainWindow::oneScreenPerState()
{
    QFETCH(int, state);
    QFETCH(QString, visibleScreen);

    m_mainCode->setCurState(state);
    const QStringList screens{ "offlineItem", "connectToServer", "connectedToServer",
                               "connectToObject", "connectedToObject" };
    for (const QString &name : screens) {
        auto *screen = window()->findChild<QQuickItem *>(name);
        QVERIFY2(screen, qPrintable(name));
        QCOMPARE(screen->isVisible(), name == visibleScreen);
        // Every screen fills the whole window whether it is shown or hidden.
        QCOMPARE(screen->size(), QSizeF(350, 420));
    }
}

// Messages within the banner's two seconds stack as lines; once the timer
// fires the banner hides and the next message starts a fresh text.
void tst_MainWindow::bannerStacksAndExpires()
{
    auto *banner = child<QQuickItem>("recMessage");
    auto *label = child("messageShow");
    QObject *timer = child("timerRecMessage");
    QVERIFY(banner && label && timer);
    QVERIFY(!banner->isVisible());
    // Plain news keeps the banner for 2000 ms.
    QCOMPARE(timer->property("interval").toInt(), 2000);

    raise(QStringLiteral("Первое"));
    QVERIFY(banner->isVisible());
    QCOMPARE(label->property("text").toString(), QStringLiteral("Первое"));

    raise(QStringLiteral("Второе"));
    // The same text raised twice is appended twice; nothing is deduplicated.
    raise(QStringLiteral("Второе"));
    QCOMPARE(label->property("text").toString(), QStringLiteral("Первое\nВторое\nВторое"));

    // Firing the timer hides the banner and stops the timer.
    fire(timer);
    QVERIFY(!banner->isVisible());
    QVERIFY(!timer->property("running").toBool());

    // After hiding, the next message replaces the old text instead of stacking onto it.
    raise(QStringLiteral("Третье"));
    QVERIFY(banner->isVisible());
    QCOMPARE(label->property("text").toString(), QStringLiteral("Третье"));
}

// A long word wraps anywhere, and the banner grows upwards from its fixed
// bottom edge; it is never lower than 50.
void tst_MainWindow::bannerGrowsWithLongText()
{
    auto *banner = child<QQuickItem>("recMessage");
    auto *label = child<QQuickItem>("messageShow");
    QVERIFY(banner && label);

    raise(QStringLiteral("Коротко"));
    // A short message gives the minimum height of 50 and width of 310, with the bottom edge at
    // 400, 20 above the window's 420.
    QCOMPARE(banner->height(), 50.0);
    QCOMPARE(banner->width(), 310.0);
    QCOMPARE(banner->y() + banner->height(), 400.0);

    // 300 W characters have no break point, so the label must wrap inside the word to reach more
    // than three lines.
    raise(QString(300, QLatin1Char('W')));
    QVERIFY(label->height() > 50);
    // The banner is always 10 taller than its label, and its bottom edge stays at 400 as it grows
    // upward.
    QCOMPARE(banner->height(), label->height() + 10);
    QCOMPARE(banner->y() + banner->height(), 400.0);
    QVERIFY(label->property("lineCount").toInt() > 3);
}

// However many messages come within the banner's time, it holds only the
// newest six lines, and a message of many lines counts as that many.
void tst_MainWindow::bannerKeepsTheNewestLines()
{
    QObject *label = child("messageShow");
    QVERIFY(label);

    for (int i = 1; i <= 2000; ++i)
        raise(QString::number(i));
    QCOMPARE(label->property("text").toString(), QStringLiteral("1995\n1996\n1997\n1998\n1999\n2000"));

    // A four-line message pushes out four old lines, 1995 to 1998, leaving 1999, 2000, a, b, c, d.
    raise(QStringLiteral("a\nb\nc\nd"));
    QCOMPARE(label->property("text").toString(), QStringLiteral("1999\n2000\na\nb\nc\nd"));
}

// A failure gives the banner 6 s, and news stacked after it does not cut
// them short; once hidden, news alone has its 2 s again.
void tst_MainWindow::bannerHoldsAFailureUntilItHides()
{
    auto *banner = child<QQuickItem>("recMessage");
    QObject *label = child("messageShow");
    QObject *timer = child("timerRecMessage");
    QVERIFY(banner && label && timer);

    raise(QStringLiteral("Новость"));
    QCOMPARE(timer->property("interval").toInt(), 2000);
    raise(QStringLiteral("Сбой"), true);
    // A failure raises the interval to 6000 ms.
    QCOMPARE(timer->property("interval").toInt(), 6000);
    // News stacked after a failure keeps 6000 rather than dropping back to 2000.
    raise(QStringLiteral("Новость после"));
    QCOMPARE(timer->property("interval").toInt(), 6000);
    QCOMPARE(label->property("text").toString(), QStringLiteral("Новость\nСбой\nНовость после"));

    fire(timer);
    QVERIFY(!banner->isVisible());
    // Once hidden, news alone gets 2000 again and starts a fresh text.
    raise(QStringLiteral("Новость"));
    QCOMPARE(timer->property("interval").toInt(), 2000);
    QCOMPARE(label->property("text").toString(), QStringLiteral("Новость"));
}

void tst_MainWindow::waitingDotsCycle_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("phrase");

    // States 1 and 3 are the two connecting states, matching their rows in oneScreenPerState_data.
    QTest::newRow("server") << 1 << "connectToServer" << QStringLiteral("Подключение к Серверу");
    QTest::newRow("object") << 3 << "connectToObject" << QStringLiteral("Подключение к Объекту");
}

// The dots go 1, 2, 3, 1 every 500 ms, and showing the screen again starts
// at one dot; the timer runs only while the screen is shown.
void tst_MainWindow::waitingDotsCycle()
{
    QFETCH(int, state);
    QFETCH(QString, screen);
    QFETCH(QString, phrase);

    auto *item = window()->findChild<QQuickItem *>(screen);
    QVERIFY(item);
    QObject *label = item->findChild<QObject *>(QStringLiteral("waitingLabel"));
    QObject *timer = item->findChild<QObject *>(QStringLiteral("timerDots"));
    QVERIFY(label && timer);
    QCOMPARE(timer->property("interval").toInt(), 500);
    // The dots timer is stopped until its screen is shown.
    QVERIFY(!timer->property("running").toBool());

    m_mainCode->setCurState(state);
    // Entering the state shows one dot at once, before any tick.
    QCOMPARE(label->property("text").toString(), phrase + "\n.");
    fire(timer);
    QCOMPARE(label->property("text").toString(), phrase + "\n..");
    fire(timer);
    QCOMPARE(label->property("text").toString(), phrase + "\n...");
    fire(timer);
    // After three dots the next tick wraps back to one.
    QCOMPARE(label->property("text").toString(), phrase + "\n.");
    // One more tick leaves two dots, so the check after re-entering proves the count resets rather
    // than continuing.
    fire(timer);

    // Leaving for the server list hides the screen and stops its timer.
    m_mainCode->setCurState(ScreenState::ServerList);
    QVERIFY(!timer->property("running").toBool());
    m_mainCode->setCurState(state);
    QCOMPARE(label->property("text").toString(), phrase + "\n.");
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
