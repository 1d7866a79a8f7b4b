#pragma once
// Pieces the three editing dialogs share: the online/offline note, a key filter for the digit and
// hex fields, and the way "OK - Send" stops being the default button while a field has the focus.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace kdr {

inline const QString kOnlineNote = QStringLiteral("Reader appears to be online. All changes to parameters will be sent to KDR!");
inline const QString kOfflineNote = QStringLiteral(
    "Reader appears to be offline. You can save yours setting for parameters but they will not be written in KDR until it comes online!");

// The note of the dialog's mode: navy for online, maroon for offline.
inline QLabel *modeNote(bool online, QWidget *parent)
{
    auto *l = new QLabel(online ? kOnlineNote : kOfflineNote, parent);
    l->setObjectName(online ? QStringLiteral("lblOnline") : QStringLiteral("lblOffline"));
    l->setWordWrap(true);
    l->setStyleSheet(online ? QStringLiteral("color: #000080; font-weight: bold;") : QStringLiteral("color: #800000; font-weight: bold;"));
    return l;
}

// Filters the typed characters of a line edit: `accept` gets the field text and the character
// and returns the character to insert (upper-cased, for example) or a null QChar to drop it with
// a beep. Control keys, editing keys and shortcuts pass.
class KeyRule : public QObject {
public:
    using Rule = std::function<QChar(const QString &text, QChar c)>;
    KeyRule(QLineEdit *edit, Rule rule, QPushButton *defaultButton = nullptr)
        : QObject(edit), m_edit(edit), m_rule(std::move(rule)), m_default(defaultButton)
    {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::FocusIn && m_default) m_default->setDefault(false);
        if (e->type() == QEvent::FocusOut && m_default) m_default->setDefault(true);
        if (e->type() != QEvent::KeyPress) return false;
        auto *k = static_cast<QKeyEvent *>(e);
        const QString t = k->text();
        if (t.size() != 1 || !t.at(0).isPrint() || (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
        const QChar c = m_rule(m_edit->text(), t.at(0));
        if (c.isNull()) {
            QApplication::beep();
            return true;
        }
        if (c == t.at(0)) return false;
        m_edit->insert(QString(c));
        return true;
    }

private:
    QLineEdit *m_edit;
    Rule m_rule;
    QPushButton *m_default;
};

} // namespace kdr
