// The framework's handing_on_leave for the handler tests that drive a
// handler's entry points directly, without the framework's view of its
// sources: nothing they hand it is a leave.
#include "handler.h"

bool handing_on_leave() {
  return false;
}
