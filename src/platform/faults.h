// Points where a test build of the program can be made to fail on purpose,
// to show that failures reach the user. Release builds link faults_off.cpp,
// where this does nothing.
#pragma once

#include <string_view>

void FaultPoint(std::string_view where);
