// haldwick: the Haldwick mail gateway with its window (Qt 6 Widgets).
#include "app/qt/run_haldwick.h"

int main(int argc, char** argv) { return haldwick::RunHaldwick(argc, argv); }
