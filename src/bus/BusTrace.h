#pragma once
// A bus trace for support: every byte sent and every raw line received, with a millisecond time
// stamp and its direction, plus the log lines, appended to a text file and flushed per line.
//
//     2026-12-13 05:59:01.123 > 580B<04>        sent
//     2026-12-13 05:59:01.140 < 8111E240<04>    received
//     2026-12-13 05:59:01.141 # Search finished  log line
//     2026-12-13 05:59:01.000 * open /dev/ttyUSB0 9600 baud   port event
//
// Bytes outside printable ASCII are written as <hh>. Texts given as secrets (the update server's
// credentials) never reach the file: they are replaced by "***".
#include "bus/SerialLink.h"

#include <QFile>
#include <QStringList>

namespace kdr {

class BusTrace {
public:
    // Opens FILE for appending (created when missing); false with the reason in *error.
    bool open(const QString &path, QString *error);
    // A file per day in FOLDER (created when needed), named by the date: trace-2026-12-13.txt.
    // Empty: no daily trace. The file is opened with the first line of each day.
    void setDailyFolder(const QString &folder);
    QString dailyFolder() const { return m_dailyFolder; }
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    void setSecrets(const QStringList &secrets) { m_secrets = secrets; }

    void sent(const QByteArray &bytes);
    void received(const QByteArray &line);
    void logLine(const QString &line);
    void event(const QString &text);

    // The readable form of raw bytes: printable ASCII as it is, every other byte as <hh>.
    static QString printable(const QByteArray &bytes);

private:
    void write(char dir, const QString &text);

    QFile m_file;
    QStringList m_secrets;
    QString m_dailyFolder;
    QString m_day; // the date the daily file was opened for
};

// A serial link that passes everything through to the real one and writes it into a trace.
class TracingLink : public SerialLink {
    Q_OBJECT
public:
    // Takes ownership of inner; trace must outlive the link (nullptr: no tracing).
    TracingLink(SerialLink *inner, BusTrace *trace, QObject *parent = nullptr);

    bool open(const QString &portName, int baudRate, int stopBits, QString *error) override;
    void close() override;
    bool isOpen() const override { return m_inner->isOpen(); }
    QString portName() const override { return m_inner->portName(); }
    int baudRate() const override { return m_inner->baudRate(); }
    void purge() override { m_inner->purge(); }
    bool send(const QByteArray &data) override;

private:
    SerialLink *m_inner;
    BusTrace *m_trace;
};

} // namespace kdr
