#pragma once

// The station's start-up and shutdown, from main().
int runStation(int argc, char** argv);
