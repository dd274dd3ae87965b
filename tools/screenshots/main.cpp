// Renders the five screens of the real window, filled with sample data, and
// the server list worked from the keyboard, to PNG files in the directory
// given as the only argument. A window drawn by
// the offscreen platform cannot be read back, so this runs on a display
// (scripts/screenshots.sh starts it under Xvfb).

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>

#include "maincode.h"
#include "screenstate.h"
#include "qmltypes.h"
#include "serverobjectlist.h"

namespace {

const int kWaitMs = 5000;

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The server directory the controller loads at start.
bool writeConfig()
{
    const QJsonArray servers{
        QJsonObject{ { "name", "Центральный" }, { "ip", "192.168.10.5" },
                     { "port", "8080" }, { "login", "operator" } },
        QJsonObject{ { "name", "Резервный" }, { "ip", "192.168.20.7" }, { "port", "8080" },
                     { "login", "operator" } },
        QJsonObject{ { "name", "Стенд наладки" }, { "ip", "127.0.0.1" }, { "port", "9000" },
                     { "login", "" } },
    };
    QDir().mkpath(QStringLiteral("config"));
    QFile file(QStringLiteral("config/Servers"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{ { "TcpPort", 5000 }, { "Servers", servers } }).toJson());
    return file.flush();
}

ServerObjectItem row(bool isDevice, int state, bool useTab, bool deployed, const QString &name,
                     const QString &parentName)
{
    ServerObjectItem item;
    item.isDevice = isDevice;
    item.state = state;
    item.useTab = useTab;
    item.isDeployed = deployed;
    item.name = name;
    item.nameParent = parentName;
    return item;
}

// Rows as the controller builds them from an object list: a header and
// indented devices for an object with several devices, a lone device row
// otherwise. The first object is expanded and the last one collapsed; the
// dots show all three states.
void fillObjects(ServerObjectList *list)
{
    const QString north = QStringLiteral("ПС 110 кВ Северная");
    ServerObjectItem header = row(false, 1, false, true, north, QString());
    const int northId = list->push_back_item(header);
    for (const QString &device : { QStringLiteral("Терминал ввода"), QStringLiteral("Терминал СВ") }) {
        ServerObjectItem item = row(true, 1, true, true, device, north);
        item.idParent = northId;
        list->push_back_item(item);
    }
    ServerObjectItem busy = row(true, 2, false, false, QStringLiteral("Защита ввода"),
                                QStringLiteral("ТП-17"));
    list->push_back_item(busy);
    ServerObjectItem offline = row(true, 0, false, false, QStringLiteral("Счётчик"),
                                   QStringLiteral("Склад ГСМ"));
    list->push_back_item(offline);
    const QString south = QStringLiteral("ПС 35 кВ Южная");
    ServerObjectItem collapsed = row(false, 0, false, false, south, QString());
    const int southId = list->push_back_item(collapsed);
    for (const QString &device : { QStringLiteral("Терминал 1"), QStringLiteral("Терминал 2") }) {
        ServerObjectItem item = row(true, 0, true, false, device, south);
        item.idParent = southId;
        list->push_back_item(item);
    }
}

// The controller's message pulse, as the banner sees it.
void raise(MainCode &mainCode, const QString &text)
{
    mainCode.setTextMessage(text);
    mainCode.setShowMessage(true);
    mainCode.setShowMessage(false);
}

bool waitUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    poll.start(10);
    if (!done())
        loop.exec();
    return done();
}

// Layout settles while frames are prepared; two drawn frames leave nothing
// pending.
bool drawFrames(QQuickWindow *window)
{
    for (int i = 0; i < 2; ++i) {
        bool swapped = false;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped,
                                                 [&swapped] { swapped = true; });
        window->update();
        const bool ok = waitUntil([&swapped] { return swapped; });
        QObject::disconnect(connection);
        if (!ok)
            return false;
    }
    return true;
}

void press(QQuickWindow *window, Qt::Key key)
{
    for (const QEvent::Type type : { QEvent::KeyPress, QEvent::KeyRelease }) {
        QKeyEvent event(type, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }
}

// The tooltip on the window or fading in or out of it, or null.
QObject *shownToolTip(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return nullptr;
    QObject *popup = item->parent();
    if (item->inherits("QQuickPopupItem") && popup && popup->inherits("QQuickToolTip"))
        return popup;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QObject *found = shownToolTip(child))
            return found;
    }
    return nullptr;
}

bool shoot(QQuickWindow *window, const QDir &out, const QString &name)
{
    if (!drawFrames(window)) {
        err() << "no frame drawn for " << name << Qt::endl;
        return false;
    }
    const QImage image = window->grabWindow();
    const QString path = out.filePath(name);
    if (image.isNull() || !image.save(path)) {
        err() << "cannot grab or save " << path << Qt::endl;
        return false;
    }
    QTextStream(stdout) << path << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        err() << "usage: rurozi-screenshots <output directory>" << Qt::endl;
        return 2;
    }
    const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    if (!out.exists() && !QDir().mkpath(out.path()))
        return 1;

    // The controller reads and writes config/Servers under the working
    // directory; a temporary one keeps the sample away from real settings.
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path()) || !writeConfig())
        return 1;

    registerQmlTypes();
    QQmlApplicationEngine engine;
    MainCode mainCode(engine.rootContext());
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window || !waitUntil([window] { return window->isExposed(); }))
        return 1;

    bool ok = shoot(window, out, QStringLiteral("screen-servers.png"));

    // Tab from the port field to a server whose name does not fit: the
    // focus frame on its row, the name cut and whole in its tooltip.
    const QString longName = QStringLiteral("Сервер диспетчерской службы Северного района");
    ok = ok
         && mainCode.pslot_add_server(longName, QStringLiteral("10.20.30.40"), QStringLiteral("8080"))
                    .isEmpty()
         && drawFrames(window);
    // Keys reach only an active window; Xvfb has no window manager to make it so.
    window->requestActivate();
    ok = ok && waitUntil([window] { return window->isActive(); });
    for (int row = 0; row <= 4; ++row)
        press(window, Qt::Key_Tab);
    const auto toolTip = [window] { return shownToolTip(window->contentItem()); };
    ok = ok && waitUntil([&] { return toolTip() && toolTip()->property("opened").toBool(); })
         && shoot(window, out, QStringLiteral("screen-keyboard.png"));
    press(window, Qt::Key_Tab);
    ok = ok && waitUntil([&] { return !toolTip(); });

    mainCode.setNameServer(QStringLiteral("Центральный"));
    mainCode.setCurState(ScreenState::ConnectingToServer);
    ok = ok && shoot(window, out, QStringLiteral("screen-connecting-server.png"));

    auto *objects = qobject_cast<ServerObjectList *>(
        engine.rootContext()->contextProperty(QStringLiteral("mc_serverObjList")).value<QObject *>());
    if (!objects)
        return 1;
    fillObjects(objects);
    mainCode.setCurState(ScreenState::ObjectList);
    ok = ok && shoot(window, out, QStringLiteral("screen-objects.png"));

    mainCode.setNameObject(QStringLiteral("ПС 110 кВ Северная"));
    mainCode.setNameDevice(QStringLiteral("Терминал ввода"));
    mainCode.setCurState(ScreenState::ConnectingToObject);
    ok = ok && shoot(window, out, QStringLiteral("screen-connecting-object.png"));

    // Last, so the banner's two seconds cover no other screen.
    mainCode.setPoConnected(true);
    mainCode.setCountMessagePO(128);
    mainCode.setCountMessageObj(127);
    mainCode.setCurState(ScreenState::DeviceSession);
    // The two messages of a start without clicks, which reaches the device
    // within the banner's two seconds.
    raise(mainCode, QStringLiteral("Подключились к серверу ") + mainCode.nameServer());
    raise(mainCode, QStringLiteral("Подключились к объекту ") + mainCode.nameObject()
                        + QStringLiteral("\nУстройство: ") + mainCode.nameDevice());
    ok = ok && shoot(window, out, QStringLiteral("screen-session.png"));

    // The window goes before the controller its bindings read.
    delete window;
    return ok ? 0 : 1;
}
