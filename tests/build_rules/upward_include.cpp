// Built only by the build_rules tests, which expect the build to fail: the folders room may not
// reach up into the flows that use it.

#include "sync/flow.h"
