/*
 * Wraps one zlib stream: feed inflates each piece through a stack buffer into the caller's output,
 * while done_ and failed_ make the end and an error final for later calls.
 */
#include "inflater.h"

#include <zlib.h>

namespace tamblor::sim {

Inflater::Inflater() : z_(std::make_unique<z_stream_s>()) {
    if (inflateInit(z_.get()) != Z_OK) failed_ = true;
}

// Safe after a failed init too: zlib checks the stream state.
Inflater::~Inflater() { inflateEnd(z_.get()); }

Inflater::Result Inflater::feed(ByteView piece, Bytes& out) {
    if (failed_) return Result::Error;
    if (done_) return Result::Done;
    z_->next_in = const_cast<Bytef*>(piece.data());
    z_->avail_in = uInt(piece.size());
    std::uint8_t buffer[16384];
    for (;;) {
        z_->next_out = buffer;
        z_->avail_out = sizeof buffer;
        const int rc = inflate(z_.get(), Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z_->avail_out));
        if (rc == Z_STREAM_END) {
            done_ = true;
            return Result::Done;
        }
        // No input left and nothing pending: the previous round had filled the buffer exactly, so
        // this is no error.
        if (rc == Z_BUF_ERROR && z_->avail_in == 0) return Result::More;
        if (rc != Z_OK) {
            failed_ = true;
            return Result::Error;
        }
        // A full buffer may mean that zlib still holds output, so the loop goes round again.
        if (z_->avail_in == 0 && z_->avail_out != 0) return Result::More;
    }
}

}  // namespace tamblor::sim
