/*
 * Builds the text of a udev rule for the adapter on a port, and the advice shown when a device
 * cannot be opened for lack of rights. find looks a port up among Qt's available ports and copies
 * its properties through from. udevRuleText matches the adapter by USB vendor and product id,
 * adding the serial when there is one, and falls back to the kernel name when either id is
 * missing. permissionAdvice decides from the device's mode and group whether joining that group is
 * worth suggesting.
 */
#include "bus/UdevRule.h"

#include <QSerialPortInfo>
#include <QStringList>

#include <sys/stat.h>

namespace kdr {

namespace {
// Four lowercase hex digits, zero-padded: a vendor id of 0x403 gives "0403".
QString hex4(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')); }

// udev match values are quoted strings: a quote or backslash from the device would end them.
QString udevValue(QString s)
{
    // Backslashes are doubled first, so the backslashes that escape quotes are not doubled again.
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return s;
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole name.
QString baseName(const QString &port) { return port.mid(port.lastIndexOf(QLatin1Char('/')) + 1); }
} // namespace

PortDescription PortDescription::from(const QSerialPortInfo &info)
{
    PortDescription d;
    d.portName = info.portName();
    d.systemLocation = info.systemLocation();
    d.description = info.description();
    d.manufacturer = info.manufacturer();
    d.serialNumber = info.serialNumber();
    if (info.hasVendorIdentifier()) d.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier()) d.productId = info.productIdentifier();
    return d;
}

std::optional<PortDescription> PortDescription::find(const QString &port)
{
    const QString name = baseName(port);
    // Either the short name or the full system path matches, so "ttyUSB0" and "/dev/ttyUSB0" find
    // the same port.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        if (info.portName() == name || info.systemLocation() == port) return from(info);
    return std::nullopt;
}

QString udevRuleText(const PortDescription &p)
{
    QStringList what;
    if (!p.manufacturer.isEmpty()) what << p.manufacturer;
    // A description equal to the manufacturer is left out, so the comment line does not repeat it.
    if (!p.description.isEmpty() && p.description != p.manufacturer) what << p.description;
    // Only a port that reports both ids is matched by id.
    const bool usb = p.vendorId && p.productId;
    if (usb) what << QStringLiteral("%1:%2").arg(hex4(*p.vendorId), hex4(*p.productId));
    if (!p.serialNumber.isEmpty()) what << QStringLiteral("serial %1").arg(p.serialNumber);

    QString t;
    t += QStringLiteral("# KDR02: the bus interface adapter on %1%2\n")
             .arg(p.portName, what.isEmpty() ? QString() : QStringLiteral(" (") + what.join(QStringLiteral(", ")) + QLatin1Char(')'));
    t += QStringLiteral("# Keeps ModemManager off it and lets the user at the seat open it. To install:\n");
    t += QStringLiteral("#   kdrctl udev-rule --port %1 | sudo tee %2 >/dev/null\n").arg(p.portName, kUdevRuleFile);
    t += QStringLiteral("#   sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty\n");
    if (usb) {
        t += QStringLiteral("SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"").arg(hex4(*p.vendorId), hex4(*p.productId));
        // The serial narrows the rule to one adapter when several share the same vendor and
        // product ids.
        if (!p.serialNumber.isEmpty()) t += QStringLiteral(", ATTRS{serial}==\"%1\"").arg(udevValue(p.serialNumber));
    } else {
        t += QStringLiteral("# No USB ids: the port is matched by its kernel name.\n");
        t += QStringLiteral("SUBSYSTEM==\"tty\", KERNEL==\"%1\"").arg(udevValue(baseName(p.portName)));
    }
    // Both branches end their match with the same settings, so each rule keeps ModemManager off
    // and grants the seat's user access.
    t += QStringLiteral(", ENV{ID_MM_DEVICE_IGNORE}=\"1\", TAG+=\"uaccess\"\n");
    return t;
}

QString permissionAdvice(const DeviceAccess &d)
{
    const QString rule = QStringLiteral("kdrctl udev-rule --port %1 prints a udev rule for it, with the two commands that install it")
                             .arg(d.portName);
    // Joining the group helps only when the group may both read and write the device.
    const bool groupMayUse = (d.mode & S_IRGRP) && (d.mode & S_IWGRP);
    // Group id 0, a group named root or a group without a name is never suggested.
    const bool namedGroup = !d.groupName.isEmpty() && d.gid != 0 && d.groupName != QLatin1String("root");
    if (groupMayUse && namedGroup)
        return QStringLiteral("No permission to use %1 (it belongs to group \"%2\"). Add your user to that group: "
                              "sudo usermod -a -G %2 $USER, then log out and in again. Or give yourself access "
                              "with a udev rule: %3.")
            .arg(d.path, d.groupName, rule);
    return QStringLiteral("No permission to use %1, and joining its group would not help (mode %2). "
                          "A udev rule gives you access: %3.")
        .arg(d.path, QStringLiteral("%1").arg(d.mode & 07777, 4, 8, QLatin1Char('0')), rule);
}

} // namespace kdr
