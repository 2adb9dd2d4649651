// Reading the store's JSON answers: what an answer body means, apart from the request that fetched it.
#pragma once

#include "cloud/OrraUpdateInfo.h"
#include "cloud/OrraWebError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Plain functions over bytes the network delivered, so that whatever a store (or anything posing as
// one) sends can be checked without a network.
class OrraWebAnswer {
public:
    // The body as a JSON object; false (object untouched) when it is anything else.
    static bool parseObject(const QByteArray& body, QJsonObject* object);
    // The error that the body of an HTTP error answer names; OrraWebFailure when it names none.
    static OrraWebError errorOf(const QByteArray& body);
    // The offer in an update query's answer for a caller at curVersion: an info without url when
    // nothing newer is offered. The application's answer names its file "update_file", or "url".
    static OrraUpdateInfo updateOffered(const QJsonObject& answer, const QString& curVersion, bool application);
    // The ids of the printers query's answer, skipping entries without a text id; false when
    // "printers" is there but is not a list.
    static bool printerIds(const QJsonObject& answer, QStringList* ids);
};
