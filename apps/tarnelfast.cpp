/*
 * Runs the console program, naming its edition by string rather than passing a mode.
 */
#include "host/qt/program.h"

int main(int argc, char** argv) { return tarnel::RunConsoleProgram(argc, argv, "tarnelfast"); }
