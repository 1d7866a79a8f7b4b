// The port list, opening a port, the interface scan (9600 baud, then M:BUS at 28800 baud) and
// going offline.
#include "bus/BusEngine.h"

#include "store/Records.h"
#include "store/TableRoutines.h"
#include "store/Workspace.h"

#include <QCollator>
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QThread>

namespace kdr {

using namespace Codec;

namespace {
// The two entries that are not ports; fillPortList always appends them after the real ports, and
// isPortEntry and cbPortSelect compare against them.
const QString kOffline = QStringLiteral("offline");
const QString kRefresh = QStringLiteral("refresh");

// Lets pending events run, then waits: the port's last bytes drain before it is closed or reopened.
void settle(int ms)
{
    // QThread::msleep blocks the calling UI thread for the whole wait, so no timer or port event
    // is handled until it returns.
    QCoreApplication::processEvents();
    QThread::msleep(ms);
}
} // namespace

QStringList BusEngine::systemPortNames()
{
    QStringList names;
    for (const QSerialPortInfo &i : QSerialPortInfo::availablePorts()) names.append(i.portName());
    QCollator c;
    c.setNumericMode(true);
    // The numeric collator orders digit runs by value, so ttyS2 sorts before ttyS10.
    // removeDuplicates then keeps each name once even if the system reports it twice.
    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return c.compare(a, b) < 0; });
    names.removeDuplicates();
    return names;
}

bool BusEngine::isPortEntry(const QString &entry) { return !entry.isEmpty() && entry != kOffline && entry != kRefresh; }

// Covers both the wait for an interface answer and the pause before ScanPort closes, so
// operationRunning refuses commands until the scan has finished.
bool BusEngine::scanning() const { return m_timeOutScan.isActive() || m_closePort.isActive(); }

void BusEngine::setScanEnabled(bool on)
{
    m_scanEnabled = on;
    emit scanPortEnabledChanged(on);
}

void BusEngine::setFindEnabled(bool on)
{
    m_findEnabled = on;
    emit findKdrEnabledChanged(on);
}

void BusEngine::cbPortDropDown()
{
    // The list always ends with "offline" and "refresh", so fewer than 3 entries means no port was
    // listed (or the list was never filled). Only then is it rebuilt; once a port is listed,
    // dropping down keeps the list.
    if (m_entries.size() >= 3) return;
    fillPortList();
}

void BusEngine::fillPortList()
{
    QStringList ports = m_lister ? m_lister() : QStringList();
    // Extra ports come from settings, separated by semicolons and trimmed, and are added unless
    // already listed. For example, " COM7 ;COM3" with COM3 already listed adds only COM7.
    for (const QString &extra : m_ws.settings.extraPorts.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString e = extra.trimmed();
        if (!e.isEmpty() && !ports.contains(e)) ports.append(e);
    }
    m_entries.clear();
    int remembered = -1;
    if (ports.isEmpty()) {
        log(QStringLiteral("> [ERROR] Ports do not exists: 0 found!"));
    } else {
        for (const QString &p : ports) {
            log(QStringLiteral("> Found ") + p);
            // The index before the append is the entry's position. A lastPort that is not in the
            // list leaves the selection on "offline".
            if (p == m_ws.settings.lastPort) remembered = int(m_entries.size());
            m_entries.append(p);
        }
    }
    m_entries << kOffline << kRefresh;
    m_selected = remembered >= 0 ? m_entries.at(remembered) : kOffline;
    emit portListChanged(m_entries, m_selected);
}

void BusEngine::cbPortSelect(const QString &entry)
{
    // Both "offline" and "refresh" select "offline"; "refresh" also rebuilds the list. A real port
    // is only recorded here, and the scan opens it. An entry not in the list is ignored.
    if (entry == kOffline || entry == kRefresh) {
        m_selected = kOffline;
        goOffline(entry == kRefresh);
        return;
    }
    if (m_entries.contains(entry)) m_selected = entry;
}

void BusEngine::goOffline(bool refill)
{
    // busPortClosed stops the steps and watchdog and ends any running command before the readers
    // are marked OFFLINE.
    if (m_port->isOpen()) {
        m_port->purge();
        m_port->close();
        busPortClosed();
        log(QStringLiteral("Port: ") + m_port->portName() + QStringLiteral(" is closed."));
        m_filterTimer.stop(); // a pending filter would hide every reader once all are OFFLINE
        markAllReadersOffline();
        emit m_ws.buttonStateChanged();
    }
    if (refill) {
        m_entries.clear();
        fillPortList();
    }
}

bool BusEngine::OpenKDRPort(SerialLink *link, const QString &name, bool mbus, QString *why)
{
    // An open link is closed and left to drain for 250 ms before it is reopened, possibly at the
    // other speed.
    if (link->isOpen()) {
        link->close();
        settle(250);
    }
    if (!link->open(name, mbus ? 28800 : 9600, mbus ? 2 : 1, why)) return false;
    // Only ScanPort records its speed. This tells the receive handler and the scan timeout which
    // stage of the scan is running.
    if (link == m_scanPort) m_scanBaud = mbus ? 28800 : 9600;
    log(QStringLiteral("Port ") + name + QStringLiteral(" is opened"));
    return true;
}

void BusEngine::startupScan()
{
    setScanEnabled(true);
    // The button is enabled even when offline; a scan starts only when a port, such as the
    // remembered one, is selected.
    if (m_selected != kOffline) btnScanPortClick();
}

void BusEngine::btnScanPortClick()
{
    if (m_selected == kOffline) {
        log(QStringLiteral("ERROR: You are in offline mode!"));
        return;
    }
    if (!isPortEntry(m_selected)) return;
    setScanEnabled(false);
    setFindEnabled(false);
    m_interfaceFound = false;
    m_interfaceModel.clear();
    emit m_ws.buttonStateChanged();

    // Closing the bus port through busPortClosed also ends a running command as not completed and
    // stops its timers.
    if (m_port->isOpen()) {
        log(QStringLiteral("> Detected open port for KDR search"));
        settle(200);
        const QString name = m_port->portName();
        m_port->close();
        busPortClosed();
        log(QStringLiteral("Port: ") + name + QStringLiteral(" is closed."));
        emit m_ws.buttonStateChanged();
    }
    m_timeOutScan.stop();
    QString why;
    m_scanBaud = 9600;
    if (!OpenKDRPort(m_scanPort, m_selected, false, &why)) {
        log(QStringLiteral("[ERROR] Port ") + m_selected + QStringLiteral(" is not accessible!"));
        if (!why.isEmpty()) log(QStringLiteral("> ") + why);
        // Even on failure the close timer runs, so TClosePortTimer re-enables "Scan Port" after
        // timeOutProtokol ms. "Check KDR status" stays off because no interface was found.
        m_closePort.start(m_ws.settings.timeOutProtokol);
        return;
    }
    log(QStringLiteral("> Searching Interface on ") + m_selected + QStringLiteral("..."));
    log(QStringLiteral("> ") + now() + QStringLiteral(" Sending: ") + NormalizeLine(ScanTelegram));
    m_scanPort->send(ScanTelegram);
    // This timer repeats. Its first expiry retries at 28800 baud for M:BUS, and the second expiry
    // ends the scan.
    m_timeOutScan.start();
}

void BusEngine::TTimeOutScanTimer()
{
    const QString name = m_scanPort->portName().isEmpty() ? m_selected : m_scanPort->portName();
    if (m_scanBaud == 9600) {
        log(QStringLiteral(">> Interface not found on ") + name);
        QString why;
        if (OpenKDRPort(m_scanPort, m_selected, true, &why)) {
            log(QStringLiteral("> Searching Interface(M) on ") + m_selected + QStringLiteral("..."));
            log(QStringLiteral("> ") + now() + QStringLiteral(" Sending: ") + NormalizeLine(MBusScanTelegram));
            m_scanPort->send(MBusScanTelegram);
        } else {
            m_scanBaud = 28800; // the next expiry ends the scan
            if (!why.isEmpty()) log(QStringLiteral("> ") + why);
        }
        return;
    }
    log(QStringLiteral(">> Interface(M) not found on ") + name);
    // Both stages went unanswered. Stopping the repeating timer ends the scan, and the close timer
    // then closes ScanPort and restores the buttons.
    m_closePort.start(m_ws.settings.timeOutProtokol);
    m_timeOutScan.stop();
}

void BusEngine::ScanPortDataAvailable(const QByteArray &raw)
{
    const QString line = NormalizeLine(raw); // scan lines keep their first character
    QString model, serial;
    // At 9600 baud the first matching rule wins: ".3F" is only logged, and otherwise the model and
    // the serial field are picked from characters of the line. At 28800 baud, only a 4-character
    // line starting with '-' counts, as KIM3121 with no serial.
    if (m_scanBaud == 9600) {
        if (line == QLatin1String(".3F")) {
            log(QStringLiteral("> Response to SearchInterface ") + line);
        } else if (Field(line, 2, 1) == QLatin1String("0")) {
            model = QStringLiteral("KIM3100");
            serial = FieldRange(line, 3, 6);
        } else if (Field(line, 1, 2) == QLatin1String("08")) {
            log(QStringLiteral("> Received data: ") + line);
            log(QStringLiteral("> No video signal and/or M-wire missing: ") + line);
        } else {
            model = QStringLiteral("KIM3110");
            serial = FieldRange(line, 2, 6);
        }
    } else if (line.startsWith(QLatin1Char('-')) && line.size() == 4) {
        model = QStringLiteral("KIM3121");
    }

    if (!model.isEmpty()) {
        QString serialText = QStringLiteral("0 (not used)");
        bool identified = true;
        // KIM3121 has no serial to convert, so it is identified at once. A failed conversion
        // leaves the scan timer running, so the M:BUS stage or the end of the scan still follows.
        if (model != QLatin1String("KIM3121")) {
            try {
                serialText = HexToDecimalText(serial);
            } catch (const ConversionError &) {
                // Not an interface answer after all: say so and let the scan run on.
                log(QStringLiteral("> Received data: ") + line);
                log(QStringLiteral("> ERROR: no interface serial number in the answer: ") + line);
                identified = false;
            }
        }
        if (identified) {
            m_timeOutScan.stop();
            log(QStringLiteral("> Received data: ") + line);
            log(QStringLiteral("> Interface found on ") + m_scanPort->portName());
            log(QStringLiteral("> Interface type: ") + model);
            log(QStringLiteral("> Interface serial number: ") + serialText);
            m_interfaceFound = true;
            m_interfaceModel = model;
        }
    }

    // m_interfaceFound is reset when each scan starts, so only an interface found in this scan is
    // saved as the last port.
    if (m_interfaceFound) {
        m_ws.settings.lastPort = m_scanPort->portName();
        const QString err = m_ws.settings.saveLastPort(m_ws.settingsPath());
        if (!err.isEmpty()) log(QStringLiteral("> ") + err);
    }
    // Every received line, identified or not, restarts the single-shot close timer, so ScanPort
    // closes timeOutProtokol ms after the last line.
    m_closePort.start(m_ws.settings.timeOutProtokol);
}

void BusEngine::TClosePortTimer()
{
    m_closePort.stop();
    if (m_scanPort->isOpen()) {
        const QString name = m_scanPort->portName();
        m_scanPort->close();
        log(QStringLiteral("> Port ") + name + QStringLiteral(" is closed."));
    }
    setScanEnabled(true);
    // "Check KDR status" needs a found interface and more than one entry in the list.
    setFindEnabled(m_entries.size() > 1 && m_interfaceFound);
}

void BusEngine::onPortLost(SerialLink *link, const QString &reason)
{
    log(QStringLiteral("> ") + reason + QStringLiteral(" The port is closed."));
    // Only losing the bus port ends the operation; a lost ScanPort is just logged while the scan
    // timers run on.
    if (link == m_port) {
        busPortClosed();
        emit m_ws.buttonStateChanged();
    }
}

void BusEngine::busPortClosed()
{
    // Steps and the watchdog stop first, so nothing is sent or timed out after the handlers hear
    // of the stop. endCommand does nothing when no command is running.
    stopSteps();
    stopRequestWatchdog();
    chainStopped(ChainStop::PortClosed);
    endCommand(false); // whatever the handlers did, nothing can run on a closed port
}

} // namespace kdr
