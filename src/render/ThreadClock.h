#pragma once

#include <ctime>

namespace qf
{
// CPU time of the calling thread in seconds: what the work on it cost, however busy the machine
// is with other threads and processes.
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
} // namespace qf
