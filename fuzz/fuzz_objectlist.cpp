// The object list of a "getListObj_answer": any text the server sends must
// give a list (possibly empty) without harm, the same whichever way the
// bytes arrive.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include "bytefunctions.h"
#include "fuzzsupport.h"
#include "infoobject.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialise(argc, argv);
    return 0;
}

// The input is the UTF-8 text of the array, as the server's bytes carry it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray arrayJson(reinterpret_cast<const char *>(bytes), int(size));

    const QVector<infoObject> objects = parseObjectList(bytesToString(arrayJson));
    FUZZ_CHECK(objects == parseObjectListJson(arrayJson));

    // Every element of the array gives exactly one record, whatever it holds.
    FUZZ_CHECK(objects.size() == QJsonDocument::fromJson(arrayJson).array().size());
    return 0;
}
