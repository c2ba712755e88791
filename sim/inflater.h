// A zlib stream inflated as its pieces arrive, as the stub does with
// compressed flash data.
#pragma once

#include "bytes.h"

#include <memory>

struct z_stream_s;

namespace tamblor::sim {

class Inflater {
public:
    enum class Result { More, Done, Error };

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Appends what the piece inflates to. Bytes behind the end of the stream
    // (padding of the last block) are ignored.
    Result feed(ByteView piece, Bytes& out);
    bool done() const { return done_; }

private:
    std::unique_ptr<z_stream_s> z_;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace tamblor::sim
