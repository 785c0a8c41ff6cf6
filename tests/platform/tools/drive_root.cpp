// drive_root <result file> <path>...: writes the drive root of each path
// (platform::DriveRoot, the program's default removable-media folders), one
// line each, to the result file. Exits 0 when the file is written.
#include <cstdio>

#include "platform/Drives.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr)
        return 1;
    for (int i = 2; i < argc; ++i)
        std::fprintf(out, "%s\n", platform::DriveRoot(argv[i]).c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
