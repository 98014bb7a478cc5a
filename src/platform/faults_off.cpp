#include "platform/faults.h"

void FaultPoint(std::string_view /*where*/) {}
