// A link file that reaches up into chip/: the layer check must refuse it.
#include "base/console.h"
#include "link/port.h"
#include "chip/registers.h"
