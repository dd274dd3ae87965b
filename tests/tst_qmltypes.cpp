/*
 * Checks the QML registration done by registerQmlTypes. One test shows that the list types cannot
 * be instantiated from QML and that the error gives the reason. The other shows that ServerModel
 * and ServerObjectModel, declared in QML and bound to the lists MainCode publishes in the root
 * context, share one list and follow its changes. The QML is loaded from in-memory data under
 * made-up file URLs, and initTestCase registers the types once before any engine is created.
 */
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtTest>

#include "maincode.h"
#include "qmltypes.h"
#include "servermodel.h"
#include "serverobjectmodel.h"
#include "testsupport.h"

class tst_QmlTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsCannotBeCreatedInQml_data();
    void listsCannotBeCreatedInQml();
    void twoModelsOverOneControllerList();
};

void tst_QmlTypes::initTestCase()
{
    // The imports Server 1.0 and ServerObject 1.0 in the tests below resolve only after this
    // registration.
    registerQmlTypes();
}

void tst_QmlTypes::listsCannotBeCreatedInQml_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QString>("reason");

    QTest::newRow("ServerList") << QByteArray("import Server 1.0\nServerList {}\n")
                                << QStringLiteral("ServerList should not be created in QML");
    QTest::newRow("ServerObjectList") << QByteArray("import ServerObject 1.0\nServerObjectList {}\n")
                                      << QStringLiteral("ServerObjectList should not be created in QML");
}

// A QML file that declares one of the lists fails to load, giving the reason.
void tst_QmlTypes::listsCannotBeCreatedInQml()
{
    QFETCH(QByteArray, qml);
    QFETCH(QString, reason);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("file:///lists.qml")));
    QVERIFY(component.isError());
    // On failure the full error text is printed, so the message that was actually given can be
    // seen.
    QVERIFY2(component.errorString().contains(reason), qPrintable(component.errorString()));
}

// Models declared in QML and bound to the controller's lists show the same
// rows, and a change of a list reaches every model over it.
void tst_QmlTypes::twoModelsOverOneControllerList()
{
    TemporaryWorkingDir workDir;
    QVERIFY(workDir.isValid());
    QQmlEngine engine;
    // MainCode must exist before the component is created, because the QML binds to mc_serverList
    // and mc_serverObjList, which it sets on the root context.
    MainCode mainCode(engine.rootContext());
    // An empty returned string means the server was accepted; this first server is already in the
    // list when the models are bound.
    QVERIFY(mainCode.pslot_add_server(QStringLiteral("Главный"), QStringLiteral("10.0.0.1"),
                                      QStringLiteral("8080")).isEmpty());

    QQmlComponent component(&engine);
    component.setData("import QtQml 2.12\n"
                      "import QtQml.Models 2.12\n"
                      "import Server 1.0\n"
                      "import ServerObject 1.0\n"
                      "QtObject {\n"
                      "    property ServerModel first: ServerModel { list: mc_serverList }\n"
                      "    property ServerModel second: ServerModel { list: mc_serverList }\n"
                      "    property ServerObjectModel objects: ServerObjectModel { list: mc_serverObjList }\n"
                      "    property Instantiator rows: Instantiator {\n"
                      "        model: second\n"
                      "        delegate: QtObject {\n"
                      "            property string text: model.id + ' ' + model.name + ' '\n"
                      "                + model.ip_addr + ':' + model.tcp_port + ' ' + model.login + model.edit\n"
                      "        }\n"
                      "    }\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///screens.qml")));
    // QScopedPointer owns the created root, so the models and the Instantiator are deleted when
    // the test ends.
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *first = root->property("first").value<ServerModel *>();
    auto *second = root->property("second").value<ServerModel *>();
    auto *objects = root->property("objects").value<ServerObjectModel *>();
    QVERIFY(first && second && objects);
    QVERIFY(first->list());
    // Both ServerModel instances must point at the very same list object, not at copies of it.
    QCOMPARE(first->list(), second->list());
    QVERIFY(objects->list());
    QCOMPARE(objects->rowCount(), 0);

    QCOMPARE(first->rowCount(), 1);
    // A second add after binding must reach both models, which shows that changes to the list are
    // forwarded to every model over it.
    QVERIFY(mainCode.pslot_add_server(QStringLiteral("Резерв"), QStringLiteral("10.0.0.2"),
                                      QStringLiteral("8080")).isEmpty());
    for (ServerModel *model : { first, second }) {
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(1, 0).data(ServerModel::RoleName).toString(), QStringLiteral("Резерв"));
    }
    QVERIFY(mainCode.pslot_edit_server(0, QStringLiteral("Первый"), QStringLiteral("10.0.0.1"),
                                       QStringLiteral("8080")).isEmpty());
    QCOMPARE(second->index(0, 0).data(ServerModel::RoleName).toString(), QStringLiteral("Первый"));

    // A delegate reads every field by its role name.
    auto *rows = root->property("rows").value<QObject *>();
    QVERIFY(rows);
    QCOMPARE(rows->property("count").toInt(), 2);
    QObject *row = nullptr;
    // Instantiator's objectAt is called through the meta-object, and it returns the delegate built
    // for row 0.
    QVERIFY(QMetaObject::invokeMethod(rows, "objectAt", Q_RETURN_ARG(QObject *, row), Q_ARG(int, 0)));
    QVERIFY(row);
    // The expected text fixes id 0, the edited name, and the address and port joined by a colon,
    // all read through the delegate's role names.
    QCOMPARE(row->property("text").toString(), QStringLiteral("0 Первый 10.0.0.1:8080 true"));
}

QTEST_GUILESS_MAIN(tst_QmlTypes)
#include "tst_qmltypes.moc"
