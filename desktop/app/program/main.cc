// The window program `quenzil`.
#include "app/src/window/run_app.h"

int main(int argc, char** argv) { return quenzil::app::run_app(argc, argv); }
