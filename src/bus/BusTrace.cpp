#include "bus/BusTrace.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

namespace kdr {

bool BusTrace::open(const QString &path, QString *error)
{
    close();
    m_file.setFileName(path);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return true;
    if (error) *error = QStringLiteral("cannot write the trace file %1: %2").arg(path, m_file.errorString());
    return false;
}

void BusTrace::setDailyFolder(const QString &folder)
{
    if (folder == m_dailyFolder) return;
    close();
    m_dailyFolder = folder;
    m_day.clear();
}

void BusTrace::close()
{
    if (m_file.isOpen()) m_file.close();
}

QString BusTrace::printable(const QByteArray &bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = quint8(c);
        if (u >= 0x20 && u < 0x7F && c != '<') s += QLatin1Char(c);
        else s += QLatin1Char('<') + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0')) + QLatin1Char('>');
    }
    return s;
}

void BusTrace::sent(const QByteArray &bytes) { write('>', printable(bytes)); }

void BusTrace::received(const QByteArray &line) { write('<', printable(line)); }

void BusTrace::logLine(const QString &line) { write('#', line); }

void BusTrace::event(const QString &text) { write('*', text); }

void BusTrace::write(char dir, const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!m_dailyFolder.isEmpty()) {
        const QString day = now.toString(QStringLiteral("yyyy-MM-dd"));
        if (day != m_day) {
            // One try a day: a folder that takes no file does not cost a try per line.
            m_day = day;
            m_file.close();
            if (QDir().mkpath(m_dailyFolder)) {
                m_file.setFileName(QDir(m_dailyFolder).filePath(QStringLiteral("trace-%1.txt").arg(day)));
                m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
            }
        }
    }
    if (!m_file.isOpen()) return;
    QString t = text;
    for (const QString &secret : m_secrets)
        if (!secret.isEmpty()) t.replace(secret, QStringLiteral("***"));
    // Credentials inside an address (scheme://user:password@host) go too, whatever they are.
    static const QRegularExpression userInfo(QStringLiteral("(\\w+://)[^/@\\s]+@"));
    t.replace(userInfo, QStringLiteral("\\1***@"));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    m_file.write((stamp + QLatin1Char(' ') + QLatin1Char(dir) + QLatin1Char(' ') + t + QLatin1Char('\n')).toUtf8());
    m_file.flush();
}

TracingLink::TracingLink(SerialLink *inner, BusTrace *trace, QObject *parent) : SerialLink(parent), m_inner(inner), m_trace(trace)
{
    m_inner->setParent(this);
    connect(m_inner, &SerialLink::lineReceived, this, [this](const QByteArray &line) {
        if (m_trace) m_trace->received(line);
        emit lineReceived(line);
    });
    connect(m_inner, &SerialLink::lineDiscarded, this, [this](qint64 bytes) {
        if (m_trace) m_trace->event(QStringLiteral("%1 bytes without a line end dropped").arg(bytes));
        emit lineDiscarded(bytes);
    });
    connect(m_inner, &SerialLink::dataSent, this, &SerialLink::dataSent);
    connect(m_inner, &SerialLink::portLost, this, [this](const QString &reason) {
        if (m_trace) m_trace->event(QStringLiteral("port lost: ") + reason);
        emit portLost(reason);
    });
}

bool TracingLink::open(const QString &portName, int baudRate, int stopBits, QString *error)
{
    const bool ok = m_inner->open(portName, baudRate, stopBits, error);
    if (m_trace)
        m_trace->event(ok ? QStringLiteral("open %1 %2 baud, %3 stop bit(s)").arg(portName).arg(baudRate).arg(stopBits)
                          : QStringLiteral("cannot open %1: %2").arg(portName, error ? *error : QString()));
    return ok;
}

void TracingLink::close()
{
    if (m_trace && m_inner->isOpen()) m_trace->event(QStringLiteral("close ") + m_inner->portName());
    m_inner->close();
}

bool TracingLink::send(const QByteArray &data)
{
    if (m_trace) m_trace->sent(data);
    return m_inner->send(data);
}

} // namespace kdr
