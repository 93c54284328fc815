#pragma once

#include "models/ChatModels.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AIChatService;

//! One message as the send path hands it to the chat service.
struct OutgoingMessage {
    QString text;
    //! Added to the message when the model is asked, never shown; none when empty.
    std::optional<QString> hiddenContext;
    QStringList attachmentNames;
    QStringList imagePaths;
    bool operator==(const OutgoingMessage &) const = default;
};

//! The chat service operations the main window calls: every call of the window to the chat
//! engine goes through here, so the window has one place that knows their shape.
namespace ChatEngineCalls {

//! Whether the provider can be used: a provider that needs no key always can.
bool hasKey(const AIChatService &chat, const QString &providerID);

//! Stores `key` (trimmed by the store; empty removes it) for the provider and clears the error
//! line; the key status is up to date when it returns.
void saveAPIKey(AIChatService &chat, const QString &key, const QString &providerID);

//! Appends the message to the selected conversation (a new one when none is selected) and
//! starts the turn.
void send(AIChatService &chat, const OutgoingMessage &message,
          const QList<AIOccupation> &occupations);

//! Removes the trailing replies of the selected conversation and asks again.
void regenerateLastAnswer(AIChatService &chat, const QList<AIOccupation> &occupations);

} // namespace ChatEngineCalls
