#pragma once

#include "models/ChatModels.h"

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include <functional>

//! One template of the prompt bank's grid: emoji, category, name, the start of the content and
//! an "Insert" hint. Clicking it calls `onTap`; the pointer over it lifts it in the accent.
class PromptCard : public QAbstractButton {
    Q_OBJECT
public:
    PromptCard(PromptTemplate tmpl, std::function<void()> onTap, QWidget *parent = nullptr);

    static constexpr int kHeight = 132;
    //! Room around the card for its hover shadow and growth; the widget is this much larger
    //! than the card on every side, and only the card itself reacts to the pointer.
    static constexpr int kOverhang = 10;

    const PromptTemplate &promptTemplate() const { return m_template; }
    void setPromptTemplate(const PromptTemplate &tmpl);
    void setAccent(const QColor &accent);
    bool isHovering() const { return m_hovering; }
    //! The card's own rectangle inside the widget.
    QRect cardRect() const { return rect().adjusted(kOverhang, kOverhang, -kOverhang, -kOverhang); }
    //! The lines of content shown (at most three).
    QStringList contentLines() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;

private:
    void setHovering(bool hovering);
    QRectF contentBox() const;

    PromptTemplate m_template;
    QColor m_accent;
    bool m_hovering = false;
    double m_hover = 0; // 0 at rest, 1 fully lifted
    QVariantAnimation m_animation;
};
