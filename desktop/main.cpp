#include <string>
#include <vector>

#include "desktop/startup.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return tollwick::run_program(args);
}
