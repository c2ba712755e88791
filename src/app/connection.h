#pragma once

#include "app/action_context.h"

namespace tamblor {

// Opens the chosen port and connects the chip, letting the user choose again
// after every failure; cancelling ends the program, and so does a failure
// with nobody to ask. `link` lives as long as
// the action; context.link points at it afterwards.
void connectTarget(ActionContext& context, TargetLink& link);

// Opens the chosen port alone, for actions that talk to whatever runs on the
// chip; the same choice again after a port that cannot be opened.
void openTargetPort(ActionContext& context, TargetLink& link);

// The flash size -fs gave, for a connected link.
void takeGivenFlashSize(TargetLink& link, const CommandOptions& options);

// After the action on a link (null when none was needed): the application
// started for -r, and the end for a chip gone silent. The action's result.
[[nodiscard]] bool finishAction(TargetLink* link, const CommandOptions& options, int action, bool ok);

// Closes the link, if one was opened.
void disconnectTarget(ActionContext& context);

}  // namespace tamblor
