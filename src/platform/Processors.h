#pragma once
// The processors this process may run on: its affinity mask (as taskset
// sets it), else the machine's count; at least 1. Any thread.

int AvailableProcessors();
