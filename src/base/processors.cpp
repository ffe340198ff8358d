// processors - whether work may go to a second thread
#include "base/processors.h"

#include <sched.h>

namespace vexfold {

bool severalProcessors() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) > 1;
}

}  // namespace vexfold
