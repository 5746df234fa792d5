#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "desktop/startup.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const int status = tollwick::run_program(args);
    // The worker and analytics threads are detached and may still be inside the HTTP
    // and TLS libraries; running those libraries' exit handlers under them can crash a
    // program that has already finished. Everything of ours is closed by now.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
