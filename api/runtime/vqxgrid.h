// The grid requests of the extended protocol: a grid sent and/or received in
// its stream form.
//
// They are written for any grid class G with the stream interface of the
// class library's grid: streamsize(budget), passivate(stream, page, budget)
// and activate(stream, version out or NULL), each returning a status. The
// protocol always sends page 0 with the budget 0xFFFFFFFF (every row).
#pragma once

#include <stdint.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "api/runtime/apicomm.h"
#include "api/runtime/vqmemstream.h"
#include "api/runtime/vqxproto.h"

namespace vqx {

constexpr uint32_t kWholeGrid = 0xFFFFFFFFu;

// Reads a grid from a reply block; the status of the read.
template <class G>
int readgrid(const Block& block, G* grid) {
    static const std::vector<uint8_t> empty;
    VQmemistream is(block ? *block : empty);
    return grid->activate(is, nullptr);
}

// Reads the reply of a grid request whose first message is in the area.
template <class G>
int gridreply(G* grid, int32_t* extraout) {
    const int32_t code = xreplycode();
    if (code != 0) return code;
    int32_t total = 0;
    Block block = receivegridreply(&total, extraout);
    if (!block) return xreplycode();
    // A grid that cannot be read from the reply is a failure, not success.
    return readgrid(block, grid);
}

}  // namespace vqx

// The grid's stream form as the data of a code-25 or code-27 request:
// 0; -998 no memory; -1000 writing the stream form failed; -1 the first
// message failed; -995 a continuation failed.
template <class G>
int sendgridrequest(int16_t code, int32_t type, int32_t argument, const G& grid, int32_t extra) {
    std::vector<uint8_t> data;
    try {
        std::ostringstream os;
        if (grid.passivate(os, 0, vqx::kWholeGrid) != 0 || !os) return -1000;
        const std::string bytes = os.str();
        data.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return -998;
    }
    return sendgriddata(code, type, argument, data, extra);
}

// Code 24: a grid answers a request without data. 0, the transport result,
// the reply code, or the failure of reading the grid.
template <class G>
int gridrequest(int32_t type, int32_t argument, G* grid, int32_t extra, int32_t* extraout) {
    int r = sendxrequest(vqx::kCodeRequest, type, argument, extra, nullptr, 0);
    if (r != 0) return r;
    r = vqnetread();
    if (r != 1) return r;
    return vqx::gridreply(grid, extraout);
}

// Code 25: a grid sent, a grid answered.
template <class G>
int gridtransact(int32_t type, int32_t argument, const G& in, G* out, int32_t extra, int32_t* extraout) {
    int r = sendgridrequest(vqx::kCodeTransact, type, argument, in, extra);
    if (r != 0) return r;
    r = vqnetread();
    if (r != 1) return r;
    return vqx::gridreply(out, extraout);
}

// Code 27: a grid sent, a status answered (the reply code).
template <class G>
int gridcommand(int32_t type, int32_t argument, const G& grid) {
    int r = sendgridrequest(vqx::kCodeCommand, type, argument, grid, 0);
    if (r != 0) return r;
    r = vqnetread();
    if (r != 1) return r;
    return xreplycode();
}
