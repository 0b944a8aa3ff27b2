#include "host/qt/program.h"

namespace tarnel {

int RunConsoleProgram(int, char**, std::unique_ptr<GameMode>) { return 0; }

}  // namespace tarnel
