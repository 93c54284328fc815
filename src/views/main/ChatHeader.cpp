/*
 * Shows the selected conversation's title above its provider and model, and fills both labels
 * afresh from the chat service whenever the selection, a conversation or the whole list changes.
 */
#include "views/main/ChatHeader.h"

#include "core/L10n.h"
#include "services/AIChatService.h"
#include "views/ViewStyle.h"
#include "views/main/CurrentProvider.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ChatHeader::ChatHeader(AIChatService *chat, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
{
    setObjectName(u"chatHeader"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 10, 22, 10);
    layout->setSpacing(1);
    m_title = new QLabel(this);
    // A title can be cut from the user's own message, so markup in it has to show as typed and not
    // be rendered.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::headline));
    m_detail = new QLabel(this);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    layout->addWidget(m_title);
    layout->addWidget(m_detail);
    connect(chat, &AIChatService::selectedConversationIDChanged, this, &ChatHeader::follow);
    connect(chat, &AIChatService::conversationChanged, this, &ChatHeader::follow);
    connect(chat, &AIChatService::conversationsReset, this, &ChatHeader::follow);
    // The signals tell only of later changes; this gives the first text.
    follow();
}

void ChatHeader::follow()
{
    if (!m_chat)
        return;
    const std::optional<ChatConversation> selected = m_chat->selectedConversation();
    const AIProviderSpec provider = currentProvider(*m_chat);
    QString model = selected ? selected->model : QString();
    // With nothing selected, the provider's first model stands in.
    if (!provider.models.isEmpty() && !selected)
        model = provider.models.first().id;
    // An id the provider does not list is shown as it is.
    for (const AIModelInfo &info : provider.models)
        if (info.id == model)
            model = info.displayName;
    m_title->setText(selected ? selected->title : L10n::localized(u"New Chat"_s));
    m_detail->setText(model.isEmpty() ? provider.name : provider.name + u" \u00b7 "_s + model);
    // The colour is derived from the widget's palette again at each refresh.
    QPalette secondary = m_detail->palette();
    secondary.setColor(QPalette::WindowText, ViewStyle::secondary(palette()));
    m_detail->setPalette(secondary);
}
