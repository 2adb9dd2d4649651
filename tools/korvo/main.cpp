// Entry point of the korvo command-line tool.
#include "Interrupt.h"
#include "KorvoCli.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
    Interrupt::install();
    // The library writes its diagnostics to std::cout. They are not results, and under --json they
    // would break the document a script reads, so they go to standard error and results keep the
    // real standard output to themselves.
    std::ostream results(std::cout.rdbuf());
    std::cout.rdbuf(std::cerr.rdbuf());
    const int code = KorvoCli(results, std::cerr, isatty(STDIN_FILENO), isatty(STDOUT_FILENO), isatty(STDERR_FILENO))
                         .run(argc, argv);
    std::cout.rdbuf(results.rdbuf());
    return code;
}
