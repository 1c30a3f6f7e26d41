// The real operating-system calls, one implementation per platform.
#pragma once

#include <cstdint>

void OsSleep(uint32_t ms);
void OsPurgeComm(intptr_t handle, uint32_t flags);
