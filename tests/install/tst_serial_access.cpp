// Serial access without root: the udev rule kdrctl prints for an adapter (from a made-up port
// description, as QSerialPortInfo gives it), and the advice for a port the user may not open.
#include "bus/UdevRule.h"

#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

using namespace kdr;

namespace {
PortDescription usbPort(const QString &serial)
{
    PortDescription d;
    d.portName = QStringLiteral("ttyUSB0");
    d.systemLocation = QStringLiteral("/dev/ttyUSB0");
    d.description = QStringLiteral("FT232R USB UART");
    d.manufacturer = QStringLiteral("FTDI");
    d.serialNumber = serial;
    d.vendorId = 0x0403;
    d.productId = 0x6001;
    return d;
}

// The rule lines of a rules file text (comments and blank lines dropped).
QStringList ruleLines(const QString &text)
{
    QStringList out;
    for (const QString &l : text.split(QLatin1Char('\n')))
        if (!l.trimmed().isEmpty() && !l.startsWith(QLatin1Char('#'))) out << l;
    return out;
}
} // namespace

class TestSerialAccess : public QObject {
    Q_OBJECT
private slots:
    void udevRule_data();
    void udevRule();
    void permissionAdvice_data();
    void permissionAdvice();
};

void TestSerialAccess::udevRule_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QString>("rule");
    const QString tail = QStringLiteral(", ENV{ID_MM_DEVICE_IGNORE}=\"1\", TAG+=\"uaccess\"");
    QTest::newRow("with serial number") << "A10KZ3PQ" << true
                                        << "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                                           "ATTRS{serial}==\"A10KZ3PQ\"" + tail;
    QTest::newRow("without serial number") << "" << true
                                           << "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\"" + tail;
    // A quote from the device must not end the match value early.
    QTest::newRow("serial with quote") << "AB\"C\\D" << true
                                       << "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                                          "ATTRS{serial}==\"AB\\\"C\\\\D\"" + tail;
    QTest::newRow("built-in port") << "" << false << "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\"" + tail;
}

void TestSerialAccess::udevRule()
{
    QFETCH(QString, serial);
    QFETCH(bool, usb);
    QFETCH(QString, rule);
    PortDescription d = usbPort(serial);
    if (!usb) d.vendorId = d.productId = std::nullopt;
    const QString text = udevRuleText(d);
    QCOMPARE(ruleLines(text), QStringList{rule});
    // The text is a rules file as it stands: the install commands are comments that name it.
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    QVERIFY2(text.contains(QStringLiteral("#   kdrctl udev-rule --port ttyUSB0 | sudo tee ") + kUdevRuleFile), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("#   sudo udevadm control --reload && sudo udevadm trigger")), qPrintable(text));
    if (usb) QVERIFY2(text.startsWith(QStringLiteral("# KDR02: the bus interface adapter on ttyUSB0 (FTDI, FT232R USB UART, 0403:6001")), qPrintable(text));
    // Sorted before the system's uaccess rule (73-seat-late), or the tag comes too late.
    QVERIFY(QFileInfo(kUdevRuleFile).fileName() < QStringLiteral("73"));
}

void TestSerialAccess::permissionAdvice_data()
{
    QTest::addColumn<unsigned>("mode");
    QTest::addColumn<unsigned>("gid");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("joins"); // the group the advice tells to join; empty: none
    QTest::newRow("dialout may read and write") << 0660u << 20u << "dialout" << "dialout";
    QTest::newRow("root only") << 0600u << 0u << "root" << "";
    QTest::newRow("group root may write") << 0660u << 0u << "root" << "";
    QTest::newRow("renamed gid 0") << 0660u << 0u << "wheel0" << "";
    QTest::newRow("dialout may not write") << 0640u << 20u << "dialout" << "";
    QTest::newRow("dialout without rights") << 0600u << 20u << "dialout" << "";
    QTest::newRow("pty group tty writes only") << 0620u << 5u << "tty" << "";
    QTest::newRow("group without a name") << 0660u << 4242u << "" << "";
}

void TestSerialAccess::permissionAdvice()
{
    QFETCH(unsigned, mode);
    QFETCH(unsigned, gid);
    QFETCH(QString, group);
    QFETCH(QString, joins);
    const QString text = kdr::permissionAdvice({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyUSB0"), S_IFCHR | mode, gid, group});
    QVERIFY2(text.startsWith(QStringLiteral("No permission to use /dev/ttyUSB0")), qPrintable(text));
    // Every message points to the rule.
    QVERIFY2(text.contains(QStringLiteral("kdrctl udev-rule --port ttyUSB0")), qPrintable(text));
    const QRegularExpression usermod(QStringLiteral("usermod -a -G (\\S+)"));
    const QRegularExpressionMatch m = usermod.match(text);
    QCOMPARE(m.hasMatch() ? m.captured(1) : QString(), joins);
    QVERIFY2(!text.contains(QStringLiteral("\"root\"")), qPrintable(text));
}

QTEST_MAIN(TestSerialAccess)
#include "tst_serial_access.moc"
