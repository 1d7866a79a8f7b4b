#pragma once
// Draws grid cells with the grid's own colours: the selection shows as bold on pale green (from
// the model), not as the style's highlight; the current row has a frame of its own.
#include <QAbstractItemView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace kdr {

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        if (index.data(Qt::CheckStateRole).isValid()) {
            option->displayAlignment = Qt::AlignCenter;
            option->features |= QStyleOptionViewItem::HasCheckIndicator;
        }
    }

    // The current row gets a frame around the whole row, so that it is told apart from the
    // selected rows (bold on pale green) and is seen also when it is not selected.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(p, option, index);
        const auto *view = qobject_cast<const QAbstractItemView *>(parent());
        if (!view || view->currentIndex().row() != index.row() || !view->currentIndex().isValid()) return;
        p->save();
        const QColor c = view->hasFocus() ? option.palette.color(QPalette::Highlight) : option.palette.color(QPalette::Mid);
        p->setPen(QPen(c, 2));
        const QRect r = option.rect.adjusted(0, 1, 0, -1);
        p->drawLine(r.topLeft(), r.topRight());
        p->drawLine(r.bottomLeft(), r.bottomRight());
        if (index.column() == 0) p->drawLine(r.topLeft() + QPoint(1, 0), r.bottomLeft() + QPoint(1, 0));
        if (index.column() == index.model()->columnCount() - 1) p->drawLine(r.topRight(), r.bottomRight());
        p->restore();
    }
};

} // namespace kdr
