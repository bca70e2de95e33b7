#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ConfigTool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = ConfigTool::run(args, std::cout, std::cerr);
    // Output that did not reach its file (a full disk, a closed pipe) must
    // not pass for a finished command.
    errno = 0;
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "tarnwick-config: cannot write the output: "
                  << std::strerror(errno ? errno : EIO) << "\n";
        return ConfigTool::kFailed;
    }
    return code;
}
