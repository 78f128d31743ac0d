#pragma once
// CPU time used so far, in seconds: by the calling thread, or by the whole process (every
// thread, user and system time).

double ThreadCpuSeconds();
double ProcessCpuSeconds();
