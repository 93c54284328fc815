/*
 * Prepares the HTML preview first, then hands over to TavrineApp::main.
 */
#include "app/TavrineApp.h"
#include "preview/HTMLPreview.h"

int main(int argc, char **argv)
{
    HTMLPreview::prepareApplication();
    HTMLPreview::install();
    return TavrineApp::main(argc, argv);
}
