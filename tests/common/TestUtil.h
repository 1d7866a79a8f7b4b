#pragma once
// Small helpers shared by the test executables.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QString>
#include <QtEndian>

namespace testutil {

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// kdrctl of this build, run as a user would run it; code -1 when it did not end normally in time.
struct KdrctlRun {
    int code = -1;
    QByteArray out, err;
};

inline KdrctlRun runKdrctl(const QStringList &args, int timeoutMs = 20000)
{
    QProcess p;
    p.start(qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/kdrctl/kdrctl"), args);
    KdrctlRun r;
    if (!p.waitForFinished(timeoutMs)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Builds data files byte by byte, the way other writers lay them out.
class VtdBuilder {
public:
    explicit VtdBuilder(quint16 version) : m_version(version) { u16(version); }
    VtdBuilder &u16(quint16 v) { char c[2]; qToLittleEndian(v, c); m_b.append(c, 2); return *this; }
    VtdBuilder &i32(qint32 v) { char c[4]; qToLittleEndian(v, c); m_b.append(c, 4); return *this; }
    VtdBuilder &raw(const QByteArray &b) { m_b.append(b); return *this; }
    VtdBuilder &def(const char *name, quint16 type, quint16 size)
    {
        u16(quint16(qstrlen(name))).raw(name).u16(type).u16(size);
        if (m_version >= 3) i32(0);
        return *this;
    }
    // A value: NULL when data is null.
    VtdBuilder &val(const QByteArray &data)
    {
        if (m_version >= 2) i32(qint32(data.size())); else u16(quint16(data.size()));
        return raw(data);
    }
    VtdBuilder &nul() { return val(QByteArray()); }
    VtdBuilder &intVal(qint32 v) { char c[4]; qToLittleEndian(v, c); return val(QByteArray(c, 4)); }
    QByteArray bytes() const { return m_b; }

private:
    quint16 m_version;
    QByteArray m_b;
};

} // namespace testutil
