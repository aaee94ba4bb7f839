// Thread count of the driver, from ORX_THREADS or the process's CPU affinity mask.
#include "assembly/threads.h"

#include <sched.h>

#include <cstdlib>

int driver_threads = 1;

bool parse_thread_count(const char* text, int& count) {
  if (*text == '\0') return false;
  // Saturates just above the largest count; further digits change nothing.
  long value = 0;
  for (const char* p = text; *p; p++) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit >= 10) return false;
    if (value <= max_driver_threads) value = value * 10 + digit;
  }
  if (value < 1) return false;
  count = value > max_driver_threads ? max_driver_threads : static_cast<int>(value);
  return true;
}

// CPUs of the affinity mask; a mask larger than the fixed cpu_set_t (machines of more than 1024
// CPUs) or an error gives 1, the one-thread path.
int cpus_of_process() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  if (n < 1) return 1;
  return n > max_driver_threads ? max_driver_threads : n;
}

bool thread_count_of_process(int& count) {
  const char* text = getenv("ORX_THREADS");
  if (text) return parse_thread_count(text, count);
  count = cpus_of_process();
  return true;
}
