#pragma once

#include "models/AIProviderCatalog.h"
#include "services/chat/StreamRequest.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

//! The one non-streamed model request: one user prompt in, one reply text out.
namespace OneShotRequest {

inline constexpr std::chrono::seconds kTimeout {120};

//! The body in `dialect`: no stream, system prompt, temperature or tools. Only Anthropic takes
//! `maxTokens`; chat completions to the local provider always ask for 4000.
QJsonObject body(StreamRequest::Dialect dialect, const AIProviderSpec &spec, const QString &model,
    const QString &prompt, int maxTokens);

//! The reply's text as the provider gave it, or nothing when the reply holds none where the
//! dialect puts it.
std::optional<QString> replyText(StreamRequest::Dialect dialect, const QJsonObject &reply);

} // namespace OneShotRequest
