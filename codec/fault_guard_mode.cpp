// codec_set_fault_guard_mode: the process-wide choice of when the fault
// handlers are installed.
#include "codec/codec.h"
#include "dispatch/platform.h"

extern "C" int32_t codec_set_fault_guard_mode(int32_t per_call) { return qrl::set_fault_guard_mode(per_call); }
