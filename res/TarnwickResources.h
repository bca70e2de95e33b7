#pragma once

// Registers the station's compiled-in icons (":/Recognizer/res/...") with Qt's
// resource system. Safe to call any number of times, from any thread.
void initTarnwickResources();
