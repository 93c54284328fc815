#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/Result.h"

#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <optional>

//! Turns one prompt into one PNG file in the images folder, through OpenAI image generation,
//! Black Forest Labs FLUX (a job polled until ready, then downloaded) or Stability AI (one
//! multipart request). Each request gives the absolute path of the PNG file written, or why there
//! is none. Lives on the GUI thread.
//!
//! Each back end reads its key and settings afresh. Without a key it fails at once with its
//! missing-key sentence and leaves `isGenerating` alone; otherwise `isGenerating` is true until
//! it returns. Failures are fixed English sentences, or the transport's own text (no query, no
//! header), made where they happen; a text taken from a reply has the key blotted out there. Files
//! are written whole ("img-", "flux-" or "stability-" and eight hexadecimal digits) and never
//! deleted here.
class ImageGenService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)

public:
    //! FLUX's polling pauses go through `sleeper` (tests pass a fast one).
    explicit ImageGenService(Sleeper &sleeper = Sleeper::system(), QObject *parent = nullptr);

    //! True while a back end works. One flag, not a count: the first of two overlapping requests
    //! to end clears it.
    bool isGenerating() const { return m_isGenerating; }

    //! The images folder, created when missing (a failure shows later, when a file is written).
    static QString imagesDir();

    //! OpenAI: `model` ("dall-e-3", "dall-e-2", …), `size` ("1024x1024") and `quality` (sent
    //! for "dall-e-3" only).
    QCoro::Task<Result<QString>> generate(
        QString prompt, QString model, QString size, QString quality);
    //! FLUX with the `fluxModel` setting: submits the job, asks for its result every 1.5 s (90
    //! times at most) and downloads the image. Cancelling `cancel` ends it at the next pause.
    QCoro::Task<Result<QString>> generateFlux(QString prompt, CancelToken cancel = {});
    //! Stability with the `stabilityEndpoint` setting ("core", "ultra", "sd3"; "sd3" also sends
    //! the `stabilityModel` setting).
    QCoro::Task<Result<QString>> generateStability(QString prompt);

Q_SIGNALS:
    void isGeneratingChanged();

private:
    //! Runs `start()` with `isGenerating` set.
    QCoro::Task<Result<QString>> flagged(std::function<QCoro::Task<Result<QString>>()> start);
    void setGenerating(bool generating);

    Sleeper &m_sleeper;
    bool m_isGenerating = false;
};
