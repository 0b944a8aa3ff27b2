/*
 * Runs the console program on a freshly made zone mode, returning its exit code.
 */
#include "host/qt/program.h"
#include "rules/zone/zone_mode.h"

int main(int argc, char** argv) { return tarnel::RunConsoleProgram(argc, argv, tarnel::MakeZoneMode()); }
