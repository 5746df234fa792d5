// Prints the Exec value of a desktop entry that starts PROGRAM with no arguments, quoted
// and escaped as the key file needs, with no line end. The install writes the menu
// entry with it, as the installed program's path is known only then.
//   tollwick_exec_value PROGRAM
#include <cstdio>
#include <string>

#include "desktop/platform/desktop_entry.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: tollwick_exec_value PROGRAM\n");
        return 2;
    }
    const std::string value = tollwick::platform::exec_value(argv[1]);
    if (std::fwrite(value.data(), 1, value.size(), stdout) != value.size() || std::fflush(stdout) != 0) return 1;
    return 0;
}
