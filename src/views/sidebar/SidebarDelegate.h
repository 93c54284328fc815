#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class SidebarModel;
class ThemeManager;

//! Draws the sidebar's rows: the Favourite header, folder rows and conversation rows, with the
//! selection and hover marks behind them. Sizes depend only on the row's kind, so laying out
//! thousands of rows costs next to nothing.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SidebarDelegate(SidebarModel *model, ThemeManager *theme, QObject *parent = nullptr);

    void setShowCost(bool show) { m_showCost = show; }
    bool showCost() const { return m_showCost; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    SidebarModel *m_model;
    QPointer<ThemeManager> m_theme;
    bool m_showCost = true;
};
