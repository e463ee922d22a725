#pragma once
// The local broken-down time of a moment, safe to call from any thread.

#include <ctime>

std::tm LocalTime(std::time_t when);
