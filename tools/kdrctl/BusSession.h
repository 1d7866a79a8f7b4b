#pragma once
// What the bus commands of kdrctl share: a workspace on a folder of data files, the engine on a
// real serial port, the card memory operations, a prompter that answers from the command line,
// and the waits for a scan, a search and a command to end.
#include "ReaderOptions.h"
#include "bus/BusEngine.h"
#include "memory/CardMemory.h"
#include "store/Prompter.h"
#include "store/Workspace.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <utility>

namespace kdr {
class BusTrace;
}

namespace kdrctl {

// The trace of this run (--trace FILE); closed when not asked for.
kdr::BusTrace &trace();

// Answers questions with their cancel choice unless --yes; shows every question on stderr.
class FlagPrompter : public kdr::Prompter {
public:
    explicit FlagPrompter(bool yes) : m_yes(yes) {}
    void setYes(bool yes) { m_yes = yes; }
    kdr::Btn message(kdr::DlgType, const QString &text, const kdr::BtnSet &buttons, const QStringList &captions) override;
    std::optional<QString> inputText(const QString &, const QString &prompt, const QString &) override;
    kdr::FileDialogResult openFile(const kdr::FileDialogRequest &) override { return {}; }
    kdr::FileDialogResult saveFile(const kdr::FileDialogRequest &) override { return {}; }
    // Sees the text of every message, e.g. to collect what an import refused.
    std::function<void(const QString &)> onMessage;

private:
    bool m_yes;
};

// A port name as the command line gives it: refused when it cannot be a port list entry.
bool checkPortName(const QString &port);

class BusSession {
public:
    // folder: the active folder holding the data files (empty: kdrctl's own folder and settings).
    BusSession(const QString &folder, bool yes);

    kdr::Workspace ws;
    FlagPrompter prompter;
    kdr::BusEngine engine;
    kdr::CardMemory memory;

    // Lists the data files of the active folder as the reader list.
    void loadReaders();
    // Selects the reader whose data file is R (base name or file name) and loads its card table;
    // false with a message on stderr when there is no such readable file.
    bool selectReader(const QString &reader);
    bool selectPort(const QString &port);
    bool runScan();
    // Searches the bus and waits until the search has settled; true when the selected reader
    // answered (its row is ONLINE).
    bool searchFor(const QString &reader);
    // Starts a command and waits for it to end; SIGINT, SIGTERM or SIGHUP press its "Abort". Returns whether it
    // completed (false also when it was refused at its start).
    bool run(const std::function<void()> &start, const std::function<void()> &abort = {});
    // Waits a fixed time for the answers of a search, or until the user interrupts.
    void wait(int ms);
    // Since the last run() began.
    qint64 elapsedMs() const;
    // Done and total of the running command for the progress line; without it the engine's
    // progress bar.
    std::function<std::pair<int, int>()> progressSource;

private:
    QElapsedTimer m_clock;
    bool m_completed = false;
    bool m_ended = false;
};

} // namespace kdrctl
