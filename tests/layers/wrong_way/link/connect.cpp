// A link file that reaches up into target/: the layer check must refuse it.
#include "base/console.h"
#include "link/port.h"
#include "target/registers.h"
