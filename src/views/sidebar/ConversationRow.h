#pragma once

#include "models/AIProviderCatalog.h"
#include "services/store/ConversationEntry.h"

#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;

//! The label of one conversation in the sidebar: the provider's logo, the title after a
//! favourite star, and a second line with the model's name and, when wanted, what the
//! conversation has cost. Drawn by the sidebar's list for the rows on screen only.
namespace ConversationRow {

//! A dollar amount as the sidebar shows it: two decimals from 0.01 up, four below (the choice
//! is made on the unrounded value, so 0.00999 reads $0.0100).
QString costText(double dollars);

//! The display name of the conversation's model in its provider's list (an unknown provider
//! reads as the first of the full list), else the raw model id.
QString modelName(const ConversationEntry &conversation, const AIProviderSpec &provider);

//! What the second line shows after the model name: "" when the cost is hidden or not above 0.
QString costSuffix(double totalCost, bool showCost);

//! The row's height in pixels.
int height();

//! Draws the row into `rect` (the list draws selection and hover behind it).
void paint(QPainter &painter, const QRect &rect, const ConversationEntry &conversation,
    double totalCost, bool showCost, const QPalette &palette);

//! Draws the round provider badge: a disc of the brand colour's gradient with the provider's
//! symbol in white.
void paintLogo(QPainter &painter, const QRectF &rect, const AIProviderSpec &provider);

} // namespace ConversationRow
