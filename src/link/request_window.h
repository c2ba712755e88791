// Requests sent ahead of their answers, so that the line does not idle for a round trip between
// them, and what is done when one of them is lost on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "link/command.h"

namespace tamblor {

// A request on the line whose answer has not been read yet.
struct PendingRequest {
    std::vector<std::uint8_t> request;  // as sendRequest framed it
    std::size_t tag = 0;                // the caller's name for it, handed back when it is answered
};

// The requests in flight, oldest first.
struct RequestWindow {
    std::deque<PendingRequest> pending;
    std::size_t bytes = 0;  // their framed size: an answer waits for the requests ahead of it too
};

// Puts a request that has been sent at the back of the window.
void addPending(RequestWindow& window, std::vector<std::uint8_t> request, std::size_t tag);

// Waits for the answer to the oldest request in the window and takes it out; `answered` gets its
// tag. When the request or its answer was lost or damaged, the line is drained and that request
// and every one behind it are asked again one by one, as commandRetried asks (the chip must know
// a request repeated within the window and act on it once), leaving the window empty. A failure
// the chip reports, one the repeats could not mend, or a chip whose ROM loader answers again
// (loaderAnswersAgain) ends it: the reply carries the reason and the request that failed stays
// first in the window.
Reply answerOldest(TargetLink& link, RequestWindow& window, unsigned timeoutMs,
                   const std::function<void(std::size_t tag)>& answered);

}  // namespace tamblor
