#include "app/TavrineApp.h"

int main(int argc, char **argv)
{
    return TavrineApp::main(argc, argv);
}
