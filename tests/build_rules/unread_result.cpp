// Built only by the build_rules tests, which expect the build to fail: a Result whose failure
// nobody reads must not compile.

#include "platform/disk.h"

void forgets_to_look() { quindle::platform::make_folders("somewhere"); }
