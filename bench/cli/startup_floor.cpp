// The least a C++ program linked like stashel pays to start: the C++ runtime
// from its static archive with its standard streams, libm and libc shared,
// position-independent with full RELRO. cli_bench runs it beside the client,
// as the floor that no linking of the client can go under.
#include <cmath>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    // One call into libm keeps it linked, as ICU and the image codecs keep it
    // in stashel.
    if (argc > 1)
        std::cout << std::pow(std::atof(argv[1]), 0.5) << '\n';
    std::cout << "stashel 0.1.0\n";
}
