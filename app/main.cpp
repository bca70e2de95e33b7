/*
 * Program entry point; start-up and shutdown all happen in runStation.
 */
#include "StationMain.h"

int main(int argc, char** argv) {
    return runStation(argc, argv);
}
