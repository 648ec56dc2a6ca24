#include "program.h"

int main(int argc, char* argv[])
{
    return tessaril::runProgram(argc, argv);
}
