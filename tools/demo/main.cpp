// tarnwick-demo: writes the first-run demonstration into an application
// directory that has no configuration yet.
//
//   tarnwick-demo [--port N] [APP_DIR]
//
// APP_DIR defaults to the station's application directory. Exit codes: 0 the
// demo was written, 3 a configuration exists and nothing was written,
// 1 writing failed, 2 bad arguments.

#include <cstdlib>
#include <iostream>
#include <string>

#include "DemoStation.h"
#include "Log.h"

int main(int argc, char** argv) {
    DemoStation::Options options;
    options.appDir = appDir();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (!end || *end || port < 1 || port > 65535) {
                std::cerr << "tarnwick-demo: --port takes a number from 1 to 65535\n";
                return 2;
            }
            options.port = static_cast<uint16_t>(port);
        } else if (argument == "--web-port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (!end || *end || port < 0 || port > 65535) {
                std::cerr << "tarnwick-demo: --web-port takes a number from 0 to 65535\n";
                return 2;
            }
            options.webPort = static_cast<uint16_t>(port);
        } else if (argument == "--help" || argument == "-h") {
            std::cout << "usage: tarnwick-demo [--port N] [--web-port N] [APP_DIR]\n";
            return 0;
        } else if (!argument.empty() && argument[0] != '-') {
            options.appDir = argument;
        } else {
            std::cerr << "usage: tarnwick-demo [--port N] [--web-port N] [APP_DIR]\n";
            return 2;
        }
    }
    return DemoStation::create(options, std::cout, std::cerr);
}
