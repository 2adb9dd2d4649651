// Meaning of the store's answer bodies: error codes, update offers and printer lists.
#include "cloud/OrraWebAnswer.h"

#include "printers/OrraVersions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

bool OrraWebAnswer::parseObject(const QByteArray& body, QJsonObject* object) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Well-formed JSON that is an array or a scalar fails too, and object is then left as it was.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

OrraWebError OrraWebAnswer::errorOf(const QByteArray& body) {
    QJsonObject object;
    // Its result is ignored: an unparsable body leaves object empty, so both lookups read 0 and
    // the answer is OrraWebFailure.
    parseObject(body, &object);
    // A listed error_code wins over the body's status field.
    switch (object.value(QStringLiteral("error_code")).toInt()) {
    case 1003:
        return OrraWebAlreadyRegistered;
    case 2003:
        return OrraWebPrinterLinkedElsewhere;
    case 9002:
        return OrraWebNotAuthorised;
    default:
        break;
    }
    const int bodyStatus = object.value(QStringLiteral("status")).toInt();
    // Example: a body with error_code 5 and status 403 gives OrraWebNotAuthorised; with status 500
    // it gives OrraWebFailure.
    return bodyStatus == 401 || bodyStatus == 403 ? OrraWebNotAuthorised : OrraWebFailure;
}

OrraUpdateInfo OrraWebAnswer::updateOffered(const QJsonObject& answer, const QString& curVersion, bool application) {
    OrraUpdateInfo info(OrraWebNoError);
    const QString version = answer.value(QStringLiteral("version")).toString();
    // A current version that isWholeVersion rejects takes whatever the store names; otherwise the
    // offer needs compareVersions(curVersion, version) above 0, and without it the info keeps no
    // url, which means nothing offered.
    if (!isWholeVersion(curVersion) || compareVersions(curVersion, version) > 0) {
        QString url = answer.value(application ? QStringLiteral("update_file") : QStringLiteral("url")).toString();
        // Firmware answers read only url.
        if (application && url.isEmpty())
            url = answer.value(QStringLiteral("url")).toString();
        info.setUrl(QUrl(url));
        info.setVersion(version);
    }
    return info;
}

bool OrraWebAnswer::printerIds(const QJsonObject& answer, QStringList* ids) {
    const QJsonValue printers = answer.value(QStringLiteral("printers"));
    // A missing printers key counts as an empty list; entries that are not objects or lack a text
    // _id are skipped, and ids is appended to, not cleared.
    if (!printers.isUndefined() && !printers.isArray())
        return false;
    for (const QJsonValue& printer : printers.toArray()) {
        const QJsonValue id = printer.toObject().value(QStringLiteral("_id"));
        if (id.isString())
            ids->append(id.toString());
    }
    return true;
}
