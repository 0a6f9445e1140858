// main/main.cpp: the program's main function.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/run.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int const code = quill::run(std::move(args));
    // Worker threads (a warm-up, a download) may still run: the process ends now without waiting
    // for them or running static destructors under their feet, as ending the event loop promises.
    std::fflush(nullptr);
    std::_Exit(code);
}
