// An EEPROM image on the import of the card panel ("Import As..." with an .eep name): no crash, no
// undefined behaviour, and the table it leaves is whole and saved as it is. The first byte picks
// a 2000- or a 4000-slot table.
#include "FuzzImport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzimport::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzimport::runOne(data, size, QStringLiteral("in.eep"), [](kdr::Interchange &ic, const QString &path) { return ic.importFrom(path); });
}
