#pragma once

// Reading the reader's model files whole.

#include <string>

// The bytes of the regular file at path; throws std::runtime_error
// "cannot read <role> <path>" when it is missing, not a regular file or
// unreadable.
std::string readModelFile(const std::string& path, const std::string& role);
