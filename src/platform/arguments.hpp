#pragma once
// The program's command-line arguments as UTF-8 texts. On Windows the narrow
// argv of main() comes through the ANSI code page, which cannot hold a
// Chinese firmware name on an English system; the wide command line can.

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name; `argc` and `argv` are main()'s,
// used as they are where the system hands them over in UTF-8 already.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace platform
