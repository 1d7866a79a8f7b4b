#pragma once
// A label that acts as a link: the reader info values are clicked to change or find them.
#include <QComboBox>
#include <QLabel>
#include <QAbstractItemView>
#include <QMouseEvent>
#include <QStylePainter>

namespace kdr {

class ClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickLabel(const QString &text, QWidget *parent = nullptr) : QLabel(text, parent)
    {
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
    }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (isEnabled() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
        QLabel::mouseReleaseEvent(e);
    }
};

// The port selector refreshes its list each time it drops down. Long names (a by-id path) are
// shortened in the middle, where they differ least; the tool tip and the list show them whole.
class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit PortComboBox(QWidget *parent = nullptr) : QComboBox(parent)
    {
        connect(this, &QComboBox::currentTextChanged, this, [this](const QString &t) { setToolTip(t); });
    }

signals:
    void aboutToShowPopup();

protected:
    void showPopup() override
    {
        emit aboutToShowPopup();
        int widest = 0;
        for (int i = 0; i < count(); ++i) widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
        view()->setMinimumWidth(widest + 40);
        QComboBox::showPopup();
    }
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter p(this);
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        p.drawComplexControl(QStyle::CC_ComboBox, opt);
        const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
        opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideMiddle, text.width());
        p.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
};

} // namespace kdr
