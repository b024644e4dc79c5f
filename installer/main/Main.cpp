/*
 * Starts runProgram, with the development flag chosen at compile time by
 * VELK_INSTALLER_DEVELOPMENT.
 */
#include "installer/main/Program.h"

int main(int argc, char** argv)
{
#ifdef VELK_INSTALLER_DEVELOPMENT
    return velk::installer::runProgram(argc, argv, true);
#else
    return velk::installer::runProgram(argc, argv, false);
#endif
}
