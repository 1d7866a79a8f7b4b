// The parameter block read back from a reader: into the reader list row, the reader values record
// of the card table and the data file.
#include "memory/CardMemory.h"

#include "bus/ReaderParams.h"
#include "memory/MemoryLayout.h"
#include "store/Records.h"
#include "store/Workspace.h"

namespace kdr {

// Decodes the 64 hex digits into the selected reader row, stores and logs them through
// SaveParamsToTable, signals paramsRead and ends the GetParams read as successful. With no reader
// selected it returns before any of this.
void CardMemory::applyParameters(const QString &block64)
{
    const int row = m_ws.selectedReaderRow();
    if (row < 0) return;
    ReaderList &rl = m_ws.readers;
    // The mode byte exists from reader software 2.0.6 on; older readers read 0 for the modes.
    const bool withModes = rl.storedValue(row, ReaderField::Version).toInt() >= kVersionDevModes;
    // The reader's stored Version decides whether the mode byte is decoded.
    const Layout::ParameterValues v = Layout::decodeParameterBlock(block64, withModes);
    rl.setValue(row, ReaderField::ASAdr, Value(v.asAdr));
    rl.setValue(row, ReaderField::RelayT, Value(v.relayT));
    rl.setValue(row, ReaderField::REX, Value(v.rex));
    rl.setValue(row, ReaderField::FuncKDR_RcvOpenDoor, Value(v.rcvOpenDoor));
    const int prot[] = {ReaderField::FreeProt1, ReaderField::FreeProt2, ReaderField::FreeProt3, ReaderField::FreeProt4};
    // A protocol read as 00000000 or FFFFFFFF decodes to nothing: NULL, not an empty text.
    for (int i = 0; i < 4; ++i) rl.setValue(row, prot[i], v.freeProt[i].isEmpty() ? Value() : Value(v.freeProt[i]));
    rl.setValue(row, ReaderField::MasterCard, Value(v.masterCard));
    rl.setValue(row, ReaderField::DevMode, Value(v.devMode));
    rl.setValue(row, ReaderField::DevMode_MSB, Value(v.devModeMsb));
    rl.setValue(row, ReaderField::IsStandalone, Value(v.isStandalone));
    // Passing true also writes every stored value to the log.
    SaveParamsToTable(true);
    emit paramsRead();
    endRead(BusCommand::GetParams, true);
}

// Stores the selected reader row through StoreReaderParamsInTable. The result of that store is
// returned whether or not the values are also logged.
bool CardMemory::SaveParamsToTable(bool showMsg)
{
    const int row = m_ws.selectedReaderRow();
    if (row < 0) return false;
    const bool saved = StoreReaderParamsInTable(m_ws, row);
    if (!showMsg) return saved;
    const ReaderList &rl = m_ws.readers;
    // The texts come from value() and the flags from storedValue().
    auto text = [&](int f) { return rl.value(row, f).toText(); };
    auto flag = [](bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); };
    log(QStringLiteral("> AS address: ") + text(ReaderField::ASAdr));
    log(QStringLiteral("> Relay time: ") + text(ReaderField::RelayT_Calc) + QStringLiteral(" sec"));
    log(QStringLiteral("> REX: ") + text(ReaderField::REX_calc));
    log(QStringLiteral("> R contact active: ") + flag(rl.storedValue(row, ReaderField::FuncKDR_RcvOpenDoor).toBool()));
    const int prot[] = {ReaderField::FreeProt1, ReaderField::FreeProt2, ReaderField::FreeProt3, ReaderField::FreeProt4};
    for (int i = 0; i < 4; ++i) log(QStringLiteral("> Free protokol %1: ").arg(i + 1) + text(prot[i]));
    log(QStringLiteral("> Master card: ") + text(ReaderField::MasterCard));
    // Only a Version above 517 adds the A-line and reader mode lines.
    if (rl.storedValue(row, ReaderField::Version).toInt() > 517) {
        // IsStandalone 0 means the A line is checked, so the log shows True.
        log(QStringLiteral("> Checking A line: ") + flag(rl.storedValue(row, ReaderField::IsStandalone).toInt() == 0));
        const int devMode = rl.storedValue(row, ReaderField::DevMode).toInt();
        QString mode = QStringLiteral("> Reader mode active: ") + flag(devMode == 1);
        // The bit order is appended only in reader mode, for example DevMode 1 with DevMode_MSB 0
        // logs "True(LSB)".
        if (devMode == 1) mode += rl.storedValue(row, ReaderField::DevMode_MSB).toInt() == 1 ? QStringLiteral("(MSB)") : QStringLiteral("(LSB)");
        log(mode);
    }
    return saved;
}

} // namespace kdr
