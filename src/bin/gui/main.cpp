// ferlo_gui: the desktop program.
#include "bin/gui/app/gui_main.hpp"

int main(int argc, char** argv) { return ferlo::gui::gui_main(argc, argv); }
