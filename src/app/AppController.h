#pragma once
// Builds the program: the workspace, the reader store, the bus engine, the main window and its
// dialogs, and the wiring between the window's commands and the core handlers.
#include "store/Workspace.h"

#include <QObject>
#include <functional>
#include <memory>

namespace kdr {

class AutoFillDialog;
class BusEngine;
class BusTrace;
class CardMemory;
class Interchange;
class MainWindow;
class ReaderStore;
class SettingsDialog;
class SiteController;
class SetFunctionsDialog;
class UpdateCheck;
class ReportSession;
class SerialLink;

class AppController : public QObject {
    Q_OBJECT
public:
    explicit AppController(const QString &programPath, QObject *parent = nullptr);
    explicit AppController(const Places &places, QObject *parent = nullptr);
    // The program on other bus ports: `links` makes the port objects, `ports` lists the system's
    // port names (a simulated bus in the tests).
    AppController(const QString &programPath, std::function<SerialLink *(QObject *)> links, std::function<QStringList()> ports,
                  QObject *parent = nullptr);
    AppController(const Places &places, std::function<SerialLink *(QObject *)> links, std::function<QStringList()> ports,
                  QObject *parent = nullptr);
    ~AppController() override;

    Workspace &workspace() { return m_ws; }
    MainWindow &window() { return *m_window; }
    ReaderStore &store() { return *m_store; }
    BusEngine &bus() { return *m_bus; }
    CardMemory &memory() { return *m_memory; }
    SiteController &site() { return *m_site; }
    SettingsDialog &settingsDialog() { return *m_settings; }
    UpdateCheck &updateCheck() { return *m_update; }
    Interchange &interchange() { return *m_interchange; }
    AutoFillDialog &autoFillDialog() { return *m_autoFill; }

signals:
    // "Automatically send bug report" was clicked in the settings.
    void sendReportChanged(bool on);

private:
    void wireStartup();
    void wireReaderStore();
    void wireSearch();
    void wireBus();
    void wireMemory();
    void wireEditing();
    void openChangeCard();
    void wireUpdate();
    void wireInterchange();
    void wireReports();
    // Refills the settings' report list; at start-up the saved choice is selected again.
    void fillReportList(bool restoreChoice);
    // The settings' bus trace: on, a file per day in the active folder's trace/ subfolder.
    void applyBusTrace();

    Workspace m_ws;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ReaderStore> m_store;
    std::unique_ptr<BusTrace> m_trace; // outlives the engine's links
    std::unique_ptr<BusEngine> m_bus;
    std::unique_ptr<CardMemory> m_memory;
    std::unique_ptr<SiteController> m_site;
    std::unique_ptr<UpdateCheck> m_update;
    std::unique_ptr<Interchange> m_interchange;
    AutoFillDialog *m_autoFill = nullptr; // owned by the window
    std::unique_ptr<ReportSession> m_reports;
    SettingsDialog *m_settings = nullptr; // owned by the window
    SetFunctionsDialog *m_setFunctions = nullptr; // owned by the window; keeps its last choice
};

} // namespace kdr
