/*
 * Checks the controller on its own: what a first construction shows, what it publishes into the
 * QML root context it is given, the order and the read/write/notify form of its properties, and
 * how a message pulses the banner flag. Each test function gets a fresh TemporaryWorkingDir from
 * init, which cleanup deletes. Tests that only touch properties build the controller with a null
 * context and no engine.
 */
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include "maincode.h"
#include "screenstate.h"
#include "serverlist.h"
#include "serverobjectlist.h"
#include "testsupport.h"

class tst_MainCode : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialState();
    void publishesItselfToQml();
    void propertiesInOrder();
    void writeAlwaysNotifies_data();
    void writeAlwaysNotifies();
    void messagePulse();
    void failureFlagPrecedesThePulse();

private:
    // Owned by the fixture and valid only during one test function; null between them.
    TemporaryWorkingDir *m_workDir = nullptr;
};

void tst_MainCode::init()
{
    m_workDir = new TemporaryWorkingDir;
    // A failed check here stops the test function before its body runs.
    QVERIFY(m_workDir->isValid());
}

void tst_MainCode::cleanup()
{
    delete m_workDir;
    // Reset so the pointer never dangles between test functions.
    m_workDir = nullptr;
}

// A first start shows the title, the server list screen and port 5000.
void tst_MainCode::initialState()
{
    // The engine is declared before the controller, so the controller is destroyed first and the
    // context it was given outlives it.
    QQmlEngine engine;
    MainCode mc(engine.rootContext());
    QCOMPARE(mc.titleProg(), QStringLiteral("RUROZI-КЛИЕНТ v1.01 14.10.2021"));
    QCOMPARE(mc.curState(), int(ScreenState::ServerList));
    QCOMPARE(mc.showMessage(), false);
    QCOMPARE(mc.textMessage(), QString());
    QCOMPARE(mc.tcpPortInPO(), 5000);
    QCOMPARE(mc.poConnected(), false);
    QCOMPARE(mc.countMessagePO(), 0);
    QCOMPARE(mc.countMessageObj(), 0);
    QCOMPARE(mc.messageIsFailure(), false);
}

void tst_MainCode::publishesItselfToQml()
{
    QQmlEngine engine;
    MainCode mc(engine.rootContext());
    QQmlContext *context = engine.rootContext();
    // contextProperty returns a QVariant; value<QObject *>() unwraps it so the pointer can be
    // compared with the controller's address.
    QCOMPARE(context->contextProperty(QStringLiteral("mainCode")).value<QObject *>(),
             static_cast<QObject *>(&mc));
    auto *servers = qobject_cast<ServerList *>(
            context->contextProperty(QStringLiteral("mc_serverList")).value<QObject *>());
    auto *objects = qobject_cast<ServerObjectList *>(
            context->contextProperty(QStringLiteral("mc_serverObjList")).value<QObject *>());
    QVERIFY(servers);
    QVERIFY(objects);
    // findChild shows the published lists are children of the controller, so they live and die
    // with it.
    QCOMPARE(mc.findChild<ServerList *>(), servers);
    QCOMPARE(mc.findChild<ServerObjectList *>(), objects);
}

// The window binds to the properties by name; the eleven it has always had
// keep their order, and the failure flag, the port's reach and the
// certificate question come after them.
void tst_MainCode::propertiesInOrder()
{
    const QMetaObject &meta = MainCode::staticMetaObject;
    QStringList names;
    // Starting at propertyOffset skips properties inherited from base classes, so the list holds
    // only the controller's own, in declaration order.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        names << QString::fromLatin1(meta.property(i).name());
    QCOMPARE(names, (QStringList{ "titleProg", "curState", "showMessage", "textMessage", "tcpPortInPO",
                                  "nameServer", "nameObject", "nameDevice", "poConnected",
                                  "countMessagePO", "countMessageObj", "messageIsFailure", "tcpPortLocalOnly",
                                  "certificateTrust" }));
}

void tst_MainCode::writeAlwaysNotifies_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("titleProg") << QByteArray("titleProg") << QVariant(QStringLiteral("Заголовок"));
    QTest::newRow("curState") << QByteArray("curState") << QVariant(3);
    QTest::newRow("showMessage") << QByteArray("showMessage") << QVariant(true);
    QTest::newRow("textMessage") << QByteArray("textMessage") << QVariant(QStringLiteral("текст"));
    QTest::newRow("tcpPortInPO") << QByteArray("tcpPortInPO") << QVariant(6001);
    QTest::newRow("nameServer") << QByteArray("nameServer") << QVariant(QStringLiteral("Сервер"));
    QTest::newRow("nameObject") << QByteArray("nameObject") << QVariant(QStringLiteral("Объект"));
    QTest::newRow("nameDevice") << QByteArray("nameDevice") << QVariant(QStringLiteral("Устройство"));
    QTest::newRow("poConnected") << QByteArray("poConnected") << QVariant(true);
    QTest::newRow("countMessagePO") << QByteArray("countMessagePO") << QVariant(7);
    QTest::newRow("countMessageObj") << QByteArray("countMessageObj") << QVariant(9);
    QTest::newRow("messageIsFailure") << QByteArray("messageIsFailure") << QVariant(true);
    QTest::newRow("tcpPortLocalOnly") << QByteArray("tcpPortLocalOnly") << QVariant(true);
}

// Each property is read/write/notify, named by the house
// pattern, and a write of the value it already holds still notifies.
void tst_MainCode::writeAlwaysNotifies()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    MainCode mc(nullptr);
    const QMetaObject *meta = mc.metaObject();
    // An unknown name gives index -1 and an invalid QMetaProperty, which the isValid check below
    // reports.
    const QMetaProperty prop = meta->property(meta->indexOfProperty(property));
    QVERIFY(prop.isValid());
    QVERIFY(prop.isReadable());
    QVERIFY(prop.isWritable());
    QVERIFY(prop.hasNotifySignal());
    // The notify signal's name must be the property name plus "Changed", e.g. "curState" gives
    // "curStateChanged".
    QCOMPARE(prop.notifySignal().name(), property + "Changed");

    // The spy is attached before the first write, so a count of two means the second write, with
    // an unchanged value, emitted as well.
    QSignalSpy spy(&mc, prop.notifySignal());
    QVERIFY(prop.write(&mc, value));
    QCOMPARE(prop.read(&mc), value);
    QVERIFY(prop.write(&mc, value));
    QCOMPARE(spy.count(), 2);
}

// Two identical messages in a row give two rising edges, and the pulse
// always ends low with the text kept.
void tst_MainCode::messagePulse()
{
    MainCode mc(nullptr);
    QList<bool> edges;
    // The handler runs synchronously on each emission and records the flag's value at that moment,
    // so the list shows each edge in order.
    connect(&mc, &MainCode::showMessageChanged, this, [&] { edges << mc.showMessage(); });
    QSignalSpy textSpy(&mc, &MainCode::textMessageChanged);

    mc.showUserMessage(QStringLiteral("Сообщение"));
    mc.showUserMessage(QStringLiteral("Сообщение"));

    // Each call raises and lowers the flag within itself, so two calls yield four edges ending
    // low.
    QCOMPARE(edges, (QList<bool>{ true, false, true, false }));
    // The text notifies on both writes even though the second repeats the first.
    QCOMPARE(textSpy.count(), 2);
    QCOMPARE(mc.showMessage(), false);
    QCOMPARE(mc.textMessage(), QStringLiteral("Сообщение"));
}

// Every message says whether it reports a failure before its rising edge,
// so the banner reads the flag of the message it is raising.
void tst_MainCode::failureFlagPrecedesThePulse()
{
    MainCode mc(nullptr);
    QStringList raised;
    connect(&mc, &MainCode::showMessageChanged, this, [&] {
        // Only rising edges are recorded; the failure flag is read inside the handler, so it must
        // already be set when showMessage turns true.
        if (mc.showMessage())
            raised << (mc.messageIsFailure() ? "failure: " : "news: ") + mc.textMessage();
    });

    mc.showFailure(QStringLiteral("Первая"));
    mc.showUserMessage(QStringLiteral("Вторая"));
    mc.showFailure(QStringLiteral("Третья"));
    mc.showFailure(QStringLiteral("Третья"));

    QCOMPARE(raised, (QStringList{ "failure: Первая", "news: Вторая", "failure: Третья",
                                   "failure: Третья" }));
    QCOMPARE(mc.showMessage(), false);
}

// Builds a QCoreApplication with no GUI; the included moc file supplies the meta-object code for
// the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(tst_MainCode)
#include "tst_maincode.moc"
