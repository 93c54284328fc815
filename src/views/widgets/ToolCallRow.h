#pragma once

#include "models/AgentModels.h"
#include "models/ChatModels.h"
#include "views/widgets/Accent.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class HeightTransition;
class PlainTextView;
class QAbstractButton;
class QScrollArea;

//! One executed tool call of a "tool" message: a header line with the tool's name (and an
//! "error" tag for a failed call) that expands to show the call's arguments and result as
//! selectable plain text, the result in a pane at most 220 high. A message whose content is not
//! a tool-call record draws nothing and takes no height.
class ToolCallRow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
public:
    static constexpr int kLeadingIndent = 39;
    static constexpr int kResultMaxHeight = 220;

    ToolCallRow(const ClaudeChatMessage &message, const Accent &accent, QWidget *parent = nullptr);
    void setAccent(const Accent &accent);
    ~ToolCallRow() override;

    const ClaudeChatMessage &message() const { return m_message; }
    void setMessage(const ClaudeChatMessage &message);
    //! The record read from the message's content; none when it is not one.
    const std::optional<ToolCallRecord> &record() const { return m_record; }

    bool expanded() const { return m_expanded; }
    //! Shows or hides the details at once.
    void setExpanded(bool expanded);
    //! The header's action: flips `expanded` with a short transition.
    void toggle();

    QAbstractButton *header() const;
    //! Present once the row was first expanded.
    PlainTextView *argumentsView() const { return m_arguments; }
    PlainTextView *resultView() const { return m_result; }
    QScrollArea *resultArea() const { return m_resultArea; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Geometry {
        int height = 0;
        int headerHeight = 0;
        int detailsTop = 0;
        int argumentsLabelTop = 0;
        int argumentsTop = 0;
        int argumentsHeight = 0;
        int resultLabelTop = 0;
        int resultTop = 0;
        int resultHeight = 0;
    };
    //! Where everything goes at `width`, with the details shown when `open`.
    Geometry layoutFor(int width, bool open) const;
    void ensureDetails();
    void fillDetails();
    void placeChildren();
    QColor accent() const;

    ClaudeChatMessage m_message;
    std::optional<ToolCallRecord> m_record;
    Accent m_accent;
    bool m_expanded = false;
    QAbstractButton *m_header = nullptr;
    PlainTextView *m_arguments = nullptr;
    QScrollArea *m_resultArea = nullptr;
    PlainTextView *m_result = nullptr;
    HeightTransition *m_transition = nullptr;
};
