#pragma once
// The window's site commands: "Find card in all readers", "Issue card to readers", "Update all
// readers", "Read all readers" and "Show journal", on the core's SiteOperation.
#include "site/SiteOperation.h"
#include "ui/FindCardDialog.h"
#include "ui/SiteResultDialog.h"

#include <QObject>
#include <QPointer>

namespace kdr {

class MainWindow;
class ReaderStore;

class SiteController : public QObject {
    Q_OBJECT
public:
    SiteController(Workspace &ws, BusEngine &bus, CardMemory &memory, ReaderStore &store, MainWindow &window, QObject *parent = nullptr);
    SiteOperation &operation() { return m_op; }
    FindCardDialog *openFind();
    void openIssue();
    void openJournal();
    SiteResultDialog *lastResult() const { return m_result; }

private:
    void toggle(SiteOperation::Kind k);
    void onFinished();
    void setCaptions();

    Workspace &m_ws;
    ReaderStore &m_store;
    MainWindow &m_w;
    SiteOperation m_op;
    SiteOperation::Kind m_lastKind = SiteOperation::Kind::None;
    QPointer<FindCardDialog> m_find;
    QPointer<SiteResultDialog> m_result;
};

} // namespace kdr
