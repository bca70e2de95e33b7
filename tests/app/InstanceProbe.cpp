// A process that takes part in the single-instance guard as the station
// does, for the tests: prints its role, then (as the first instance) serves
// later starts and prints "activated" for each, until SIGTERM or SIGINT.
//
//   tarnwick_instance_probe [WAIT_MS]

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "QuitOnSignal.h"
#include "SingleInstance.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int waitMs = argc > 1 ? std::atoi(argv[1]) : 30000;
    SingleInstance guard(SingleInstance::defaultKey(), waitMs);
    switch (guard.role()) {
        case SingleInstance::Role::HandedOver:
            std::printf("role=handedover\n");
            std::fflush(stdout);
            return -1;
        case SingleInstance::Role::First:
            std::printf("role=first serving=%d\n", guard.isServing() ? 1 : 0);
            break;
        case SingleInstance::Role::Alone:
            std::printf("role=alone\n");
            break;
    }
    std::fflush(stdout);
    QuitOnSignal quitOnSignal;
    QObject::connect(&guard, &SingleInstance::activated, [] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    const int code = app.exec();
    std::printf("exit signal=%d\n", quitOnSignal.receivedSignal());
    std::fflush(stdout);
    return code;
}
