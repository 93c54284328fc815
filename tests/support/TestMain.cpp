// The main of every test program: a QApplication on the offscreen platform (unless a test
// program asks for xcb), and Qt warnings that always mean a bug turned into test failures.

#include "QtPrinters.h"

#include "core/ProcessUtil.h"
#ifdef TAVRINE_TEST_KEYRING
#include "platform/KeychainStore.h"
#endif

#include <QApplication>
#include <QMutex>

#include <gtest/gtest.h>

namespace {

QMutex g_warningsMutex;
QStringList g_fatalWarnings;
QtMessageHandler g_previousHandler = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A child process destroyed while running means a process was left behind; an object used
    // from a thread it does not belong to, a race.
    if (message.contains(QStringLiteral("Destroyed while process"))
        || message.contains(QStringLiteral("different thread"))
        || message.contains(QStringLiteral("another thread"))
        || message.contains(QStringLiteral("is not the object's thread"))) {
        QMutexLocker lock(&g_warningsMutex);
        g_fatalWarnings.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

class WarningWatch : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        QMutexLocker lock(&g_warningsMutex);
        for (const QString &w : std::as_const(g_fatalWarnings))
            ADD_FAILURE() << "Qt reported: " << w.toStdString();
        g_fatalWarnings.clear();
    }
};

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Freed memory is filled, so a dangling reference that only Qt's own (uninstrumented) code reads
// gives garbage there instead of the old, still intact bytes. ASAN_OPTIONS still overrides.
extern "C" const char *__asan_default_options()
{
    return "max_free_fill_size=1048576:free_fill_byte=190";
}
#endif

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ProcessUtil::ignoreSigpipe();
    g_previousHandler = qInstallMessageHandler(messageHandler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrine"));
#ifdef TAVRINE_TEST_KEYRING
    // Tests never touch the keyring items of the application itself (a developer's real keys).
    KeychainStore::setServiceNameForTesting(QStringLiteral("org.tavrine-tests.app"));
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new WarningWatch);
    return RUN_ALL_TESTS();
}
