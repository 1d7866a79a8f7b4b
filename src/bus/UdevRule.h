#pragma once
// Serial access without root: a udev rule for the adapter on a port, and the advice a user gets
// when a port cannot be opened for lack of rights.
#include <QString>
#include <optional>

class QSerialPortInfo;

namespace kdr {

// What the system tells about a port (QSerialPortInfo), kept apart so that it can be made up.
struct PortDescription {
    QString portName;       // "ttyUSB0"
    QString systemLocation; // "/dev/ttyUSB0"
    QString description;    // "FT232R USB UART"
    QString manufacturer;   // "FTDI"
    QString serialNumber;   // empty when the adapter has none
    std::optional<quint16> vendorId, productId;

    static PortDescription from(const QSerialPortInfo &info);
    // The system's port of that name ("ttyUSB0" or "/dev/ttyUSB0"); nothing when there is none.
    static std::optional<PortDescription> find(const QString &port);
};

// Where the rule goes; the user-made rules sort before the system's uaccess rule (73).
inline const QString kUdevRuleFile = QStringLiteral("/etc/udev/rules.d/61-kdr02-local.rules");

// The rules file text for the adapter on that port: comment lines (what it is, the two commands
// that install it) and one rule matching the adapter's vendor and product id, and its serial
// number when it has one, that keeps ModemManager off and gives the seat's user access. A port
// without USB ids (a built-in port) is matched by its kernel name.
QString udevRuleText(const PortDescription &port);

// The ownership of a device file, as stat() tells it.
struct DeviceAccess {
    QString path;      // "/dev/ttyUSB0"
    QString portName;  // as the user named the port
    unsigned mode = 0; // st_mode permission bits
    unsigned gid = 0;
    QString groupName; // empty when the group has no name
};

// What a user without rights on the device is told: the group to join only when that group may
// read and write the device and is not root, and in every case the udev rule kdrctl prints.
QString permissionAdvice(const DeviceAccess &d);

} // namespace kdr
