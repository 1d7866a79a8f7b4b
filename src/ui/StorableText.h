#pragma once
// Text fields whose text goes into a data file take only characters the data files' code page can
// store: anything else is refused as it is typed or pasted, instead of becoming "?" in the file.
#include "store/CodePage.h"

#include <QValidator>

namespace kdr {

class StorableTextValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override { return unstorableChars(input).isEmpty() ? Acceptable : Invalid; }
};

} // namespace kdr
