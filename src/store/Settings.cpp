/*
 * Reads and writes the program's settings in three sections of an INI file through IniFile, and
 * maps port types to time-outs. Each load starts from a default-constructed Settings, so any
 * missing key falls back to the struct's initializer. save first loads the existing file and then
 * overwrites only the keys it writes, so the last port number, update server and editor command
 * keep whatever the file held. saveLastPort rewrites the port name alone. portTypeLogLine turns
 * the protocol time-outs produced by timeoutsFor back into a log line.
 */
#include "store/Settings.h"

#include "store/IniFile.h"

namespace kdr {

namespace {
const QString kTime = QStringLiteral("TimeSett");
const QString kProg = QStringLiteral("ProgSett");
const QString kReport = QStringLiteral("ReportSett");
} // namespace

// Returns the protocol, read and write time-outs in milliseconds; a value outside the three listed
// cases gets the 300 ms set.
TimeoutSet timeoutsFor(PortType t)
{
    switch (t) {
    case PortType::RS232: return {500, 400, 400};
    case PortType::HlxBusUsb: return {300, 300, 300};
    case PortType::MBusUsb: return {250, 225, 225};
    }
    return {300, 300, 300};
}

// Ranges bracket the protocol values of timeoutsFor: 250 gives the MBUS line, 300 the HLXBUS line
// and 500 the RS232 line; below 200 or above 999 gives an empty string.
QString portTypeLogLine(int ms)
{
    if (ms >= 200 && ms <= 299) return QStringLiteral("MBUS USB speed is set!");
    if (ms >= 300 && ms <= 499) return QStringLiteral("HLXBUS USB speed is set!");
    if (ms >= 500 && ms <= 999) return QStringLiteral("RS232 speed is set!");
    return QString();
}

bool Settings::load(const QString &iniPath)
{
    IniFile ini;
    const bool ok = ini.load(iniPath);
    // Default-constructed copy whose fields supply the fallback for every key below.
    const Settings d;
    timeOutProtokol = ini.intValue(kTime, QStringLiteral("TimeOutProtokol"), d.timeOutProtokol);
    timeOutRead = ini.intValue(kTime, QStringLiteral("TimeOutRead"), d.timeOutRead);
    timeOutWrite = ini.intValue(kTime, QStringLiteral("TimeOutWrite"), d.timeOutWrite);
    fastBus = ini.boolValue(kTime, QStringLiteral("aFastBus"), d.fastBus);
    usbOrSerial = ini.intValue(kTime, QStringLiteral("aUSBorSerial"), d.usbOrSerial);
    refreshScroll = ini.boolValue(kProg, QStringLiteral("aRefreshScroll"), d.refreshScroll);
    // Backslashes become slashes, so "sub\a" is held as "sub/a".
    vtdFolderPath = ini.value(kProg, QStringLiteral("aVTDFolderPath"), d.vtdFolderPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
    reportIndex = ini.intValue(kProg, QStringLiteral("aReportIndx"), d.reportIndex);
    lastPortNo = ini.intValue(kProg, QStringLiteral("aLastPortNo"), d.lastPortNo);
    lastPort = ini.value(kProg, QStringLiteral("aLastPort"), d.lastPort);
    extraPorts = ini.value(kProg, QStringLiteral("aExtraPorts"), d.extraPorts);
    sendReport = ini.boolValue(kReport, QStringLiteral("aSendReport"), d.sendReport);
    busTrace = ini.boolValue(kProg, QStringLiteral("aBusTrace"), d.busTrace);
    updateServer = ini.value(kProg, QStringLiteral("aUpdateServer"), d.updateServer).trimmed();
    // A blank or whitespace-only entry falls back to the built-in server; editorCommand has no
    // such fallback and may end up empty.
    if (updateServer.isEmpty()) updateServer = d.updateServer;
    editorCommand = ini.value(kProg, QStringLiteral("aEditorCommand"), d.editorCommand).trimmed();
    // The values above are read even when ok is false, each one falling back to its default if no
    // value is found.
    return ok;
}

QString Settings::save(const QString &iniPath) const
{
    IniFile ini;
    ini.load(iniPath); // keep keys we do not own, e.g. aLastPortNo
    ini.setInt(kTime, QStringLiteral("TimeOutProtokol"), timeOutProtokol);
    ini.setInt(kTime, QStringLiteral("TimeOutRead"), timeOutRead);
    ini.setInt(kTime, QStringLiteral("TimeOutWrite"), timeOutWrite);
    ini.setBool(kTime, QStringLiteral("aFastBus"), fastBus);
    ini.setInt(kTime, QStringLiteral("aUSBorSerial"), usbOrSerial);
    ini.setBool(kProg, QStringLiteral("aRefreshScroll"), refreshScroll);
    ini.setValue(kProg, QStringLiteral("aVTDFolderPath"), vtdFolderPath);
    ini.setInt(kProg, QStringLiteral("aReportIndx"), reportIndex);
    // An empty list is not written, so clearing it in memory leaves the file's previous value in
    // place.
    if (!extraPorts.isEmpty()) ini.setValue(kProg, QStringLiteral("aExtraPorts"), extraPorts);
    ini.setBool(kReport, QStringLiteral("aSendReport"), sendReport);
    ini.setBool(kProg, QStringLiteral("aBusTrace"), busTrace);
    return ini.save(iniPath);
}

QString Settings::saveLastPort(const QString &iniPath) const
{
    IniFile ini;
    // Loading first keeps every other key as found; only aLastPort changes.
    ini.load(iniPath);
    ini.setValue(kProg, QStringLiteral("aLastPort"), lastPort);
    return ini.save(iniPath);
}

} // namespace kdr
