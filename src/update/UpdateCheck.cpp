#include "update/UpdateCheck.h"

#include "store/AtomicFile.h"
#include "store/Workspace.h"
#include "store/UpdateConfig.h"

#include <QFile>

namespace kdr {

UpdateCheck::UpdateCheck(Workspace &ws, QObject *parent) : QObject(parent), m_ws(ws) {}

UpdateCheck::~UpdateCheck()
{
    // The thread's reports are queued to this object and die with it; the thread itself ends at
    // its next step.
    m_thread.reset();
}

void UpdateCheck::Checkfornewversion1Click()
{
    if (m_ws.downloadingFiles || m_thread) return;
    m_ws.downloadingFiles = true;
    m_outcome = UpdateOutcome::Cancelled;

    UpdateOptions opt = options;
    if (opt.server.isEmpty()) opt.server = m_ws.settings.updateServer;
    // The package manager updates an installed copy: it only says that a newer version exists.
    if (m_ws.installedCopy()) opt.download = false;
    if (opt.folder.isEmpty()) opt.folder = m_ws.programFolder();
    if (!opt.folder.endsWith(QLatin1Char('/'))) opt.folder += QLatin1Char('/');
    if (opt.download) {
        // A download left by an earlier check, and the temporary file of one that was cut off;
        // a failure to delete is of no matter (the new download replaces the file).
        QFile::remove(opt.folder + kDownloadedFileName);
        removeAtomicTemps(opt.folder, kDownloadedFileName);
    }

    DownloadThread::Reports reports;
    reports.log = [this](const QString &line) { m_ws.log.append(line); };
    reports.progressMaximum = [this](qint64 max) { emit progressMaximum(max); };
    reports.progressValue = [this](qint64 value) { emit progressValue(value); };
    m_thread = std::make_unique<DownloadThread>(opt, this, std::move(reports));
    connect(m_thread.get(), &QThread::finished, this, &UpdateCheck::ReportDownloadThreadTerminated, Qt::QueuedConnection);
    m_thread->startIdentified();
    m_tid = m_thread->threadIdentifier();
    emit started(m_tid);
}

void UpdateCheck::ReportDownloadThreadTerminated()
{
    if (!m_thread) return;
    m_thread->wait();
    m_outcome = m_thread->outcome();
    m_thread.reset();
    if (m_outcome == UpdateOutcome::NewerFound && m_ws.installedCopy())
        m_ws.log.append(QStringLiteral("> This copy was installed from a package: install the newer version's package "
                                       "(sudo apt install ./kdr02_VERSION_ARCH.deb, or your package manager's update)."));
    m_ws.log.append(QStringLiteral("> Download completed.") + Log::threadTag(m_tid));
    m_ws.downloadingFiles = false;
    emit finished(newVersionStarted());
}

} // namespace kdr
