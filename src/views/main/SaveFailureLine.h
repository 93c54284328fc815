#pragma once

#include "views/widgets/IssueLine.h"

#include <QPointer>

class FailingSaves;

//! Tells, in the window the user is looking at, that data files cannot be saved: the sentence of
//! each failing file, for as long as it fails. Hidden while every file saves.
class SaveFailureLine : public IssueLine {
    Q_OBJECT
public:
    explicit SaveFailureLine(FailingSaves *saves, QWidget *parent = nullptr);

private:
    void follow();

    QPointer<FailingSaves> m_saves;
};
