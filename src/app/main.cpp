#include "app/MainWindow.h"
#include "core/ProcessUtil.h"

#include <QApplication>
#include <QStyleFactory>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    ProcessUtil::ignoreSigpipe();
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tavrine"_s);
    QApplication::setApplicationDisplayName(u"Tavrine"_s);
    QApplication::setDesktopFileName(u"tavrine"_s);
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));

    MainWindow window;
    window.show();
    return app.exec();
}
