// A card list on "Add data..." (simple add, .txt): no crash, no undefined behaviour, and the table
// it leaves is whole and saved as it is. The first byte picks a 2000- or a 4000-slot table.
#include "FuzzImport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzimport::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    fuzzimport::Rig &rig = *fuzzimport::g_rig;
    const int slotCount = data[0] & 1 ? kdr::kSlots4000 : kdr::kSlots2000;
    const QString path = rig.prepare(slotCount, data + 1, size - 1, QStringLiteral("in.txt"));
    const bool completed = rig.ic->aAppendFromTXTorCSV(path);
    rig.check(slotCount, completed);
    return 0;
}
