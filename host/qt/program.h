// Starts one program: the Qt application, its settings, its world and
// the console window of the given edition.
#pragma once


namespace tarnel {

// program names one of the editions (rules/editions.h).
int RunConsoleProgram(int argc, char** argv, const char* program);

}  // namespace tarnel
