// The configuration file: whatever config/Servers holds, the controller
// starts, a file it cannot read is kept aside byte for byte, and what it
// then saves loads back to the same directory and port.
#include <QByteArray>
#include <QDir>
#include <QFile>

#include "configfile.h"
#include "fuzzsupport.h"
#include "maincode.h"

#include <cstdint>

namespace {

const QString kConfigFile = QStringLiteral("config/Servers");
const QString kKeptFile = QStringLiteral("config/Servers.unreadable");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readConfig()
{
    return readFile(kConfigFile);
}

void writeConfig(const QByteArray &bytes)
{
    QDir().mkpath(QStringLiteral("config"));
    QFile file(kConfigFile);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

// Starts a controller on the file as it stands and has it save: the
// directory commands write exactly what the controller holds.
QByteArray loadAndSave(int *port)
{
    MainCode controller(nullptr);
    *port = controller.tcpPortInPO();
    controller.pslot_set_tcp_port();
    return readConfig();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(bytes), int(size));
    writeConfig(input);

    int firstPort = 0;
    const QByteArray firstSave = loadAndSave(&firstPort);
    FUZZ_CHECK(!firstSave.isEmpty());
    // Kept aside exactly when unreadable; removed again so that every input
    // finds the plain name free.
    ConfigFile::Contents decoded;
    FUZZ_CHECK(QFile::exists(kKeptFile) != ConfigFile::decode(input, 0, &decoded));
    if (QFile::exists(kKeptFile)) {
        FUZZ_CHECK(readFile(kKeptFile) == input);
        FUZZ_CHECK(QFile::remove(kKeptFile));
    }

    int secondPort = 0;
    const QByteArray secondSave = loadAndSave(&secondPort);
    FUZZ_CHECK(secondPort == firstPort);
    FUZZ_CHECK(secondSave == firstSave);
    return 0;
}
