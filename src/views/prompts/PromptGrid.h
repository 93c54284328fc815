#pragma once

#include "models/ChatModels.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QWidget>

class PromptCard;

//! The prompt bank's grid of cards: as many columns of 210 to 280 points as the width allows,
//! 12 apart. Made to sit in a scroll area, it builds cards only for the rows in view (and one
//! row either side), so a long library opens as fast as a short one.
class PromptGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinColumn = 210;
    static constexpr int kMaxColumn = 280;
    static constexpr int kSpacing = 12;
    static constexpr int kPadding = 14;

    explicit PromptGrid(QWidget *parent = nullptr);

    //! The templates shown, in order.
    void setTemplates(const QList<PromptTemplate> &templates);
    const QList<PromptTemplate> &templates() const { return m_templates; }
    void setAccent(const QColor &accent);

    //! The cards built now, in list order.
    QList<PromptCard *> cards() const { return m_cards.values(); }
    int columnCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    //! A card was clicked.
    void activated(const PromptTemplate &tmpl);
    //! A card asked for its context menu at `globalPos`.
    void contextMenuRequested(const PromptTemplate &tmpl, const QPoint &globalPos);

protected:
    bool event(QEvent *event) override;

private:
    struct Columns {
        int count;
        int width;
        int left;
    };
    Columns columnsFor(int width) const;
    QRect cardGeometry(qsizetype index, const Columns &columns) const;
    void updateCards();
    PromptCard *makeCard(qsizetype index);

    QList<PromptTemplate> m_templates;
    QColor m_accent;
    QMap<qsizetype, PromptCard *> m_cards; // by position in the list
};
