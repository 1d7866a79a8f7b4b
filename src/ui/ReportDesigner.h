#pragma once
// The report designer: the definition's bands and elements as a tree, a property panel for the
// selected page, band or element, and a live preview of the page filled with the selected reader's
// data. Saves ".kdrrep" files in the program folder.
#include "reports/ReportEngine.h"

#include <QDialog>
#include <functional>

class QFormLayout;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QComboBox;
class QSpinBox;

namespace kdr {

class Prompter;

class ReportDesigner : public QDialog {
    Q_OBJECT
public:
    ReportDesigner(const ReportDefinition &def, const ReportData &data, const QString &folder, const QString &fileName,
                   Prompter *prompter, QWidget *parent = nullptr);

    const ReportDefinition &definition() const { return m_def; }
    QString fileName() const { return m_fileName; }
    QTreeWidget *tree() const { return m_tree; }
    QLabel *preview() const { return m_preview; }
    QWidget *propertyPanel() const { return m_panel; }

    // Selects a band (element -1) or an element; band -1 selects the page.
    void select(int band, int element);
    // Adds an element of a kind to the selected band (or the band of the selected element).
    void addElement(ElementKind kind);
    void removeSelected();
    void moveSelected(int delta); // drawing order within the band
    bool save();
    bool saveAs();

    // The element under a point of the preview (widget coordinates); {-1, -1} for none.
    std::pair<int, int> elementAt(const QPoint &previewPos) const;

signals:
    void definitionChanged();

protected:
    // Dragging an element in the preview moves it (in steps of 0.5 mm).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointF previewToMm(const QPoint &pos) const;
    void rebuildTree();
    void rebuildPanel();
    void changed();
    void updatePreview();
    std::pair<int, int> selection() const;

    // Property editors bound to a value of the definition.
    void addNumber(const QString &label, double &v, double min, double max, double step = 0.5);
    void addText(const QString &label, QString &v);
    void addColor(const QString &label, QColor &v, bool allowNone);
    void addBool(const QString &label, bool &v);
    void addChoice(const QString &label, int v, const QStringList &items, const std::function<void(int)> &set);
    void addField(const QString &label, QString &source, QString &field, bool booleansOnly);

    ReportDefinition m_def;
    ReportData m_data;
    QString m_folder, m_fileName;
    Prompter *m_prompter;
    QTreeWidget *m_tree;
    QWidget *m_panel;
    QFormLayout *m_form = nullptr;
    QLabel *m_preview;
    QSpinBox *m_page;
    QComboBox *m_newKind;
    bool m_building = false;
    struct Drag {
        int band = -1, element = -1;
        QPointF startMm;
        QRectF startRect;
    } m_drag;
};

} // namespace kdr
