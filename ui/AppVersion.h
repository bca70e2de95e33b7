#pragma once

// The program version shown by the About dialog and by each sheet.
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 4;
constexpr int kVersionPatch = 4;
constexpr int kVersionBuild = 6;
