#include "app/connection.h"

#include "app/console.h"

namespace tamblor {

void connectTarget(ActionContext& context) {
    // The serial link is not part of this build yet.
    fatal("Action \xE2\x80\x9C%s\xE2\x80\x9D needs a chip, but this build cannot talk to one yet", context.word);
}

void disconnectTarget(ActionContext& context) { context.link = nullptr; }

}  // namespace tamblor
