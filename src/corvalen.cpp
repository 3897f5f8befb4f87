// Corvalen: the desktop client of a self-hosted team time-tracking service.
// The program reads neither its command line nor an environment variable of
// its own.
#include "program.h"

int main() { return corvalen::run_program(); }
