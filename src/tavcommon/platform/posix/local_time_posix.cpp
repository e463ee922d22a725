/*
 * localtime_r fills the caller's record, so threads share no static buffer.
 */
#include "tavcommon/platform/local_time.h"

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}
