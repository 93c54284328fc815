#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

class ConversationSelection;
class ConversationStore;
class ImageGenService;
class LiveTurn;

//! Runs one image request of the composer inside the conversation store: the request becomes a
//! user message ("🎨 " and the prompt) in the selected conversation (a new one when none is
//! selected), the back end named by `imageGenProvider` makes the image, and an assistant message
//! showing it follows. A failure becomes the live turn's error line and adds nothing more.
namespace ImageGenCoordinator {

//! `prompt` is already trimmed and not empty. The result goes to the conversation the request
//! started in, found again by id when the image arrives; when that conversation is gone by then
//! the image is dropped without a word (its file stays). Never fails; nothing happens when
//! any of them is missing.
QCoro::Task<> generate(QString prompt, ConversationStore *store, ConversationSelection *selection,
    LiveTurn *live, ImageGenService *imageGen);

} // namespace ImageGenCoordinator
