#pragma once

// Everything a test file usually needs.

#include "Await.h"
#include "FakeHttpServer.h"
#include "FastSleeper.h"
#include "ManualClock.h"
#include "QtPrinters.h"
#include "Screenshot.h"
#include "TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
