/*
 * Runs the console program on a registration mode whose ownership it hands over.
 */
#include "host/qt/program.h"
#include "rules/registration/registration_mode.h"

int main(int argc, char** argv) { return tarnel::RunConsoleProgram(argc, argv, tarnel::MakeRegistrationMode()); }
