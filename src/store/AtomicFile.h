#pragma once
// Replaces a file so that it is either the old content or the new one, never a torn mix: the data
// goes to a temporary file in the same folder, is flushed to disk and then renamed over the target.
#include <QByteArray>
#include <QString>

namespace kdr {
// Returns an empty string on success, otherwise the reason in plain words. On failure the previous
// file is untouched and no temporary file is left behind.
QString writeFileAtomically(const QString &path, const QByteArray &data);
// The temporary name a save of `fileName` uses: "." + fileName + "." + six characters.
bool isAtomicTempFor(const QString &tempName, const QString &fileName);
// Whether a name has the shape of such a temporary file.
bool isAtomicTempName(const QString &name);
// Removes the temporary files that saves of `fileName` in `folder` left when they were cut off.
void removeAtomicTemps(const QString &folder, const QString &fileName);

// Tests only: called before every write(2) of a save with its descriptor; a non-zero return fails
// that write with this errno (the hook may also end the process, as a kill would).
using WriteHook = int (*)(int fd);
void setWriteHookForTests(WriteHook hook);

// The same scheme for data that arrives in parts (a download, a large copy): write() goes to the
// temporary file, commit() gives it the final name. Destroyed or discarded before commit(), it
// leaves the target untouched and removes the temporary file.
class AtomicWriter {
public:
    explicit AtomicWriter(const QString &path);
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter &) = delete;
    AtomicWriter &operator=(const AtomicWriter &) = delete;

    // Creates the temporary file; false (and error()) when it cannot.
    bool open();
    bool write(const char *data, qint64 size);
    qint64 written() const { return m_written; }
    // Flushes the data, sets the permissions (the replaced file's, or 0666 & ~umask for a new
    // file; `executable` adds execute wherever read is allowed) and renames the temporary file over
    // the target, so the file never appears under its name without them. Empty on success.
    QString commit(bool executable = false);
    void discard();
    QString error() const { return m_error; }
    QString temporaryPath() const;

private:
    QString m_path;
    QByteArray m_tmpName;
    int m_fd = -1;
    qint64 m_written = 0;
    QString m_error;
};
} // namespace kdr
