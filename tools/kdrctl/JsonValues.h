#pragma once
// Table values as JSON: NULL as null, numbers as numbers, texts as strings.
#include "store/Value.h"

#include <QJsonValue>

namespace kdrctl {

inline QJsonValue jsonValue(const kdr::Value &v)
{
    if (v.isNull()) return QJsonValue::Null;
    if (v.isInt()) return v.toInt();
    if (v.isBool()) return v.toBool();
    return v.toText();
}

} // namespace kdrctl
