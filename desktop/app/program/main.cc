// The window program `quenzil`.
#include "app/window/run_app.h"

int main(int argc, char** argv) { return quenzil::app::run_app(argc, argv); }
