// Fuzzes the reading of the store's answers: any bytes as the body of an error answer, an update
// query's answer and the printers query's answer, and the version comparison an update offer rests on.
#include "cloud/OrraWebAnswer.h"
#include "printers/OrraVersions.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void require(bool condition) {
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const OrraWebError error = OrraWebAnswer::errorOf(body);
    require(error >= OrraWebNoError && error <= OrraWebPrinterLinkedElsewhere && error != OrraWebNoError &&
            error != OrraWebUnreachable);

    QJsonObject answer;
    if (!OrraWebAnswer::parseObject(body, &answer))
        return 0;
    const QString offered = answer.value(QStringLiteral("version")).toString();
    for (const QString& current : {QString(), QStringLiteral("1.2.3"), QStringLiteral("4294967296.0.1"), offered}) {
        // Newer one way must be older the other way, or an update could be offered back and forth.
        require(compareVersions(current, offered) == -compareVersions(offered, current));
        for (bool application : {false, true}) {
            const OrraUpdateInfo info = OrraWebAnswer::updateOffered(answer, current, application);
            require(info.error() == OrraWebNoError);
        }
    }
    require(compareVersions(offered, offered) == 0);
    QStringList ids;
    if (OrraWebAnswer::printerIds(answer, &ids))
        require(ids.size() <= answer.value(QStringLiteral("printers")).toArray().size());
    return 0;
}
