#ifndef WINDOWDRIVER_H
#define WINDOWDRIVER_H

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include "fakeserver.h"
#include "maincode.h"
#include "testsupport.h"

// The real main.qml with a real controller in a temporary working directory,
// a fake central server on 127.0.0.1 that plays a whole server by itself,
// and the means to use the window as a person would: keys, clicks and the
// pointer, and reading what the screens show.
class WindowDriver
{
public:
    WindowDriver()
    {
        server.autoplay = true;
        server.objects = {
            FakeServer::object(QStringLiteral("Подстанция Северная"), 1,
                               { QStringLiteral("Терминал 1"), QStringLiteral("Терминал 2") }),
            FakeServer::object(QStringLiteral("РП-4"), 1, { QString() }),
            FakeServer::object(QStringLiteral("ТП-2"), 2, { QStringLiteral("Защита ввода") }),
            FakeServer::object(QStringLiteral("Склад"), 0, { QStringLiteral("Счётчик") }),
        };
    }

    // The window goes first, so no binding sees the controller vanish.
    ~WindowDriver()
    {
        delete engine;
        delete mc;
    }

    WindowDriver(const WindowDriver &) = delete;
    WindowDriver &operator=(const WindowDriver &) = delete;

    bool isValid() const { return workDir.isValid() && server.isListening() && localPort != 0; }

    // Writes config/Servers with these "name|ip|port|login" rows (none: the
    // file is left as it is) and the local port, then opens the window on
    // it; with arguments, the controller is started with them first, as the
    // program does. `loaded` runs as soon as the window exists, before any
    // event is handled.
    bool start(const QStringList &servers, const QByteArrayList &arguments = {},
               const std::function<void()> &loaded = {})
    {
        if (!servers.isEmpty() && !writeConfig(servers))
            return false;
        engine = new QQmlApplicationEngine;
        mc = new MainCode(engine->rootContext());
        if (servers.isEmpty())
            mc->setTcpPortInPO(localPort);
        if (!arguments.isEmpty()) {
            QByteArrayList copies = arguments;
            QVector<char *> argv;
            for (QByteArray &argument : copies)
                argv << argument.data();
            mc->startFromArguments(argv.size(), argv.data());
        }
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        if (loaded && window())
            loaded();
        return window() && QTest::qWaitForWindowExposed(window())
            && QTest::qWaitForWindowActive(window()) && mc->tcpPortInPO() == localPort;
    }

    // Closes the window and the controller, and starts both again on what
    // they saved, as the next start of the program would.
    bool restart()
    {
        delete engine;
        delete mc;
        engine = nullptr;
        mc = nullptr;
        return start({});
    }

    // A directory with one server: the fake central server, login "user".
    bool startWithFakeServer()
    {
        return start({ QStringLiteral("Стенд|127.0.0.1|%1|user").arg(server.port()) });
    }

    QQuickWindow *window() const
    {
        return engine ? qobject_cast<QQuickWindow *>(engine->rootObjects().value(0)) : nullptr;
    }

    QObject *object(const char *name, QObject *under = nullptr) const
    {
        QObject *from = under ? under : window();
        return from ? from->findChild<QObject *>(QLatin1String(name)) : nullptr;
    }

    QQuickItem *item(const char *name, QObject *under = nullptr) const
    {
        return qobject_cast<QQuickItem *>(object(name, under));
    }

    static QString text(const QObject *o)
    {
        return o ? o->property("text").toString() : QStringLiteral("<missing>");
    }

    // Positioners and popups lay out while a frame is being prepared, so
    // what the user sees is only in place once a frame has been drawn.
    bool drawFrame() const
    {
        QSignalSpy swapped(window(), &QQuickWindow::frameSwapped);
        window()->update();
        return swapped.wait(5000);
    }

    QPoint centreOf(QQuickItem *target) const
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    bool shown(QQuickItem *target) const
    {
        return target && target->isVisible() && target->width() > 0 && target->height() > 0;
    }

    bool click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton) const
    {
        if (!drawFrame() || !shown(target))
            return false;
        QTest::mouseClick(window(), button, Qt::NoModifier, centreOf(target));
        return true;
    }

    // Moves the pointer onto the item, or to the window's top left corner,
    // where nothing reacts to it.
    bool hover(QQuickItem *target) const
    {
        if (!drawFrame() || (target && !shown(target)))
            return false;
        QTest::mouseMove(window(), target ? centreOf(target) : QPoint(1, 1));
        return true;
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(window(), key, modifiers);
    }

    // Presses Tab until the item has the keyboard focus; false after
    // `limit` presses without it.
    bool tabTo(QQuickItem *target, int limit = 12) const
    {
        for (int i = 0; i < limit && target && !target->hasActiveFocus(); ++i)
            key(Qt::Key_Tab);
        return target && target->hasActiveFocus();
    }

    // Types into whatever has the focus, one key event per character.
    void type(const QString &text) const
    {
        for (const QChar c : text) {
            const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, window(), key, QString(c), Qt::NoModifier);
        }
    }

    QQuickItem *focused() const { return window()->activeFocusItem(); }

    // The first visible item at or below this one that matches, in the
    // order of the visual tree.
    static QQuickItem *findItem(QQuickItem *from, const std::function<bool(QQuickItem *)> &matches)
    {
        if (!from || !from->isVisible())
            return nullptr;
        if (matches(from))
            return from;
        const QList<QQuickItem *> children = from->childItems();
        for (QQuickItem *child : children) {
            if (QQuickItem *found = findItem(child, matches))
                return found;
        }
        return nullptr;
    }

    // The standard buttons of a dialog are visual children of its footer only.
    QQuickItem *dialogButton(const char *dialog, const QString &label) const
    {
        QObject *d = object(dialog);
        auto *footer = d ? d->property("footer").value<QQuickItem *>() : nullptr;
        return findItem(footer, [&label](QQuickItem *candidate) {
            return candidate->inherits("QQuickAbstractButton") && text(candidate) == label;
        });
    }

    bool isOpen(const char *popup) const
    {
        QObject *p = object(popup);
        return p && p->property("opened").toBool();
    }

    QQuickItem *delegate(const char *view, int index) const
    {
        QQuickItem *result = nullptr;
        QObject *v = object(view);
        if (v)
            QMetaObject::invokeMethod(v, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, result), Q_ARG(int, index));
        return result;
    }

    // The text of the tooltip the window shows, "" when none shows.
    QString toolTip() const
    {
        QQuickItem *tip = findItem(window()->contentItem(), [](QQuickItem *candidate) {
            return candidate->inherits("QQuickPopupItem") && candidate->parent()
                && candidate->parent()->inherits("QQuickToolTip");
        });
        return tip ? text(tip->parent()) : QString();
    }

    // The frame and shade a row or bar shows of the keyboard and the pointer.
    bool hasFocusFrame(QQuickItem *rowOrBar) const
    {
        QQuickItem *mark = item("highlight", rowOrBar);
        return mark && mark->property("border").value<QObject *>()->property("width").toInt() > 0;
    }
    QColor shade(QQuickItem *rowOrBar) const
    {
        QQuickItem *mark = item("highlight", rowOrBar);
        return mark ? mark->property("color").value<QColor>() : QColor();
    }

    TemporaryWorkingDir workDir;
    FakeServer server;
    QQmlApplicationEngine *engine = nullptr;
    MainCode *mc = nullptr;
    quint16 localPort = freePort();

private:
    bool writeConfig(const QStringList &servers) const
    {
        QJsonArray list;
        for (const QString &row : servers) {
            const QStringList f = row.split(QLatin1Char('|'));
            list.append(QJsonObject{ { "name", f.value(0) }, { "ip", f.value(1) },
                                     { "port", f.value(2) }, { "login", f.value(3) } });
        }
        QDir().mkpath(QStringLiteral("config"));
        QFile file(QStringLiteral("config/Servers"));
        return file.open(QIODevice::WriteOnly)
            && file.write(QJsonDocument(QJsonObject{ { "TcpPort", localPort }, { "Servers", list } })
                                  .toJson())
                > 0;
    }
};

#endif // WINDOWDRIVER_H
