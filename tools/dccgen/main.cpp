// dccgen DESCRIPTION.json OUT.bin
// dccgen --c-source NAME DESCRIPTION.json OUT.cpp
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "dccgen.h"

int main(int argc, char** argv) {
    std::string name;
    int a = 1;
    // The exact argument count picks the form. From here on argv[a] is the description and argv[a
    // + 1] the output, so a is 3 after the option and its name.
    if (argc == 5 && std::string(argv[1]) == "--c-source") {
        name = argv[2];
        a = 3;
    } else if (argc != 3) {
        std::fprintf(stderr, "usage: dccgen DESCRIPTION.json OUT.bin\n       dccgen --c-source NAME DESCRIPTION.json OUT.cpp\n");
        return 2;
    }
    std::ifstream in(argv[a]);
    if (!in) {
        std::fprintf(stderr, "dccgen: cannot read %s\n", argv[a]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> db;
    std::string error;
    // The database is built before the output is opened, so a malformed description leaves an
    // existing output file untouched.
    if (!dccgen::build(text, db, error)) {
        std::fprintf(stderr, "dccgen: %s: %s\n", argv[a], error.c_str());
        return 1;
    }
    std::ofstream out(argv[a + 1], std::ios::binary);
    if (name.empty())
        out.write(reinterpret_cast<const char*>(db.data()), std::streamsize(db.size()));
    else
        out << dccgen::c_source(name, db);
    // A stream that failed to open stays failed through the writes, so this check catches that
    // case too.
    if (!out) {
        std::fprintf(stderr, "dccgen: cannot write %s\n", argv[a + 1]);
        return 1;
    }
    return 0;
}
