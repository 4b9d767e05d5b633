// The server utilities of the vqut_ family over the extended protocol: the
// server's version texts and id, a password change, a command run on the
// server with its output written to a local file, a local file sent to the
// server; and the parse of the server version that the connection and the
// version gates of the other families use.
//
// Files are read and written byte for byte: Linux has no text mode, so the
// server receives (and the output file holds) exactly the bytes there are,
// without CR LF translation or a Ctrl-Z end.
#include <cctype>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "api/functions/vqut.h"
#include "api/functions/vqutinternal.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/connseams.h"
#include "api/runtime/vqmemstream.h"
#include "api/runtime/vqxproto.h"
#include "classes/vqstream.h"
#include "classes/vqstring.h"
#include "platform/file.h"

namespace {

// Extended request types of the utilities.
constexpr int32_t kTypeServerVersion = 22;
constexpr int32_t kTypeSetPassword = 23;
constexpr int32_t kTypeSysCommand = 26;
constexpr int32_t kTypePutFile = 27;

// The stream forms of the strings, one after the other. False when memory
// or the stream failed (status in *status).
bool streamforms(std::initializer_list<const VQstring*> strings, std::vector<uint8_t>* out, int32_t* status) {
    try {
        size_t size = 0;
        for (const VQstring* s : strings) size += s->streamsize();
        std::ostringstream os;
        for (const VQstring* s : strings) {
            const int32_t r = s->passivate(os);
            if (r != 0) {
                *status = r;
                return false;
            }
        }
        const std::string bytes = os.str();
        if (bytes.size() != size) {
            *status = -15001;
            return false;
        }
        out->assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        *status = -998;
        return false;
    }
    return true;
}

// Copies a text into a caller's buffer of len bytes, cut to len - 1; a
// buffer that is NULL or shorter than 1 byte is not wanted. True when cut.
bool copyout(const VQstring& s, char* out, int32_t len) {
    if (out == nullptr || len < 1) return false;
    const uint32_t room = static_cast<uint32_t>(len - 1);
    const uint32_t n = s.length() < room ? s.length() : room;
    if (n > 0) std::memcpy(out, s.text(), n);
    out[n] = '\0';
    return s.length() > room;
}

void wipe(VQstring& s) {
    if (s.text() != nullptr) std::memset(const_cast<char*>(s.text()), 0, s.length());
    s.free();
}

void wipe(std::vector<uint8_t>& bytes) {
    std::memset(bytes.data(), 0, bytes.size());
    bytes.clear();
}

// Reads a whole file into a text; 0, or the failure code.
int32_t readwholefile(vqplat::vqfile& file, std::string* text) {
    char piece[4096];
    for (;;) {
        const int64_t n = file.read(piece, sizeof piece);
        if (n < 0) return -10461;
        if (n == 0) return 0;
        // A text longer than a string can hold is refused, never cut.
        if (text->size() + static_cast<size_t>(n) > VQSTRINGMAX) return -15026;
        try {
            text->append(piece, static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return -998;
        }
    }
}

}  // namespace

VQ_EXPORT int32_t vqut_getserverversion(int32_t* serverid, char* name, int32_t namelen, char* version,
                                        int32_t versionlen, char* build, int32_t buildlen) {
    int32_t r = sendxrequest(vqx::kCodeRequest, kTypeServerVersion, 0, 0, nullptr, 0);
    if (r != 0) return r;
    vqx::Block block;
    int32_t total = 0;
    r = receivexreply(nullptr, &block, &total);
    if (r != 0) return r;
    if (!block && total > 0) return 2;
    static const std::vector<uint8_t> empty;
    VQmemistream is(block ? *block : empty);
    int32_t id = 0;
    if (!vqgetint32(is, id)) return -15000;
    if (serverid != nullptr) *serverid = id;
    bool cut = false;
    struct Out {
        char* text;
        int32_t len;
    };
    for (const Out& out : {Out{name, namelen}, Out{version, versionlen}, Out{build, buildlen}}) {
        VQstring s;
        const int32_t st = s.activate(is);
        if (st != 0 && st > -30000) return st;
        if (copyout(s, out.text, out.len)) cut = true;
    }
    return cut ? -411 : 0;
}

int32_t parseserverversion(int32_t* major, int32_t* minor, char* build, int32_t buildlen) {
    char version[64] = {};
    const int32_t r = vqut_getserverversion(nullptr, nullptr, 0, version, sizeof version, build, buildlen);
    if (r == 0 || r == -411) {
        int32_t mj = -1, mn = -1;
        int runs = 0;
        // Digit runs from the second character on that follow a non-digit:
        // "V3.3" gives 3.3.
        for (size_t i = 1; version[i] != '\0' && runs < 2; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(version[i])) ||
                std::isdigit(static_cast<unsigned char>(version[i - 1])))
                continue;
            int64_t v = 0;
            size_t k = i;
            while (std::isdigit(static_cast<unsigned char>(version[k]))) {
                if (v < 100000000) v = v * 10 + (version[k] - '0');
                ++k;
            }
            if (runs == 0) {
                mj = static_cast<int32_t>(v);
                mn = 0;
            } else {
                mn = static_cast<int32_t>(v);
            }
            ++runs;
            i = k - 1;
        }
        if (major != nullptr) *major = mj;
        if (minor != nullptr) *minor = mn;
    } else if (r == -1000 || r == -991) {
        if (major != nullptr) *major = 2;
        if (minor != nullptr) *minor = 1;
        if (build != nullptr && buildlen > 1) copyout(VQstring("1.00"), build, buildlen);
    }
    return r;
}

VQ_EXPORT int32_t vqut_setpassword(const char* user, const char* oldpassword, const char* newpassword) {
    VQstring u(user), o(oldpassword), n(newpassword);
    int32_t r = o.scramble();
    if (r == 0) r = n.scramble();
    std::vector<uint8_t> data;
    if (r == 0) streamforms({&u, &o, &n}, &data, &r);
    wipe(o);
    wipe(n);
    if (r != 0) {
        wipe(data);
        return r;
    }
    r = sendxrequest(vqx::kCodeCommand, kTypeSetPassword, 0, 0, data.data(), static_cast<int32_t>(data.size()));
    // Neither the request's copy nor the message area keeps the passwords.
    wipe(data);
    std::memset(netpayload(), 0, VQNETMAXPAYLOAD);
    if (r != 0) return r;
    r = vqnetread();
    if (r != 1) return r;
    return xreplycode();
}

VQ_EXPORT int32_t vqut_syscommand(const char* command, const char* outfile, int32_t* status) {
    if (command == nullptr || outfile == nullptr || status == nullptr) return -10007;
    vqplat::vqfile file;
    if (file.open(outfile, vqplat::fileopen::truncate) != 0) return -10450;

    VQstring cmd(command);
    std::vector<uint8_t> data;
    int32_t r = 0;
    if (!streamforms({&cmd}, &data, &r)) return r;
    r = sendxrequest(vqx::kCodeTransact, kTypeSysCommand, 0, 0, data.data(), static_cast<int32_t>(data.size()));
    if (r != 0) return r;
    vqx::Block block;
    int32_t total = 0;
    r = receivexreply(nullptr, &block, &total);
    if (r != 0) return r;
    static const std::vector<uint8_t> empty;
    VQmemistream is(block ? *block : empty);
    int32_t code = 0;
    if (!vqgetint32(is, code)) return -15000;
    *status = code;
    VQstring output;
    r = output.activate(is);
    if (r != 0) return r;
    if (output.length() > 0 && file.write(output.text(), output.length()) != 0) return -10462;
    if (file.close() != 0) return -10452;
    return 0;
}

VQ_EXPORT int32_t vqut_putfile(const char* path, char* reply, int32_t replylen) {
    if (path == nullptr) return -10451;
    vqplat::vqfile file;
    if (file.open(path, vqplat::fileopen::read) != 0) return -10451;
    std::string text;
    int32_t r = readwholefile(file, &text);
    file.close();
    if (r != 0) return r;

    std::vector<uint8_t> data;
    {
        VQstring contents(text.data(), static_cast<uint32_t>(text.size()));
        if (contents.length() != text.size()) return -998;
        if (!streamforms({&contents}, &data, &r)) return r;
    }
    r = sendxrequest(vqx::kCodeTransact, kTypePutFile, 0, 0, data.data(), static_cast<int32_t>(data.size()));
    if (r != 0) return r;
    vqx::Block block;
    int32_t total = 0;
    r = receivexreply(nullptr, &block, &total);
    if (r != 0) return r;
    static const std::vector<uint8_t> empty;
    VQmemistream is(block ? *block : empty);
    VQstring answer;
    r = answer.activate(is);
    if (r != 0 && r > -30000) return r;
    copyout(answer, reply, replylen);
    return 0;
}

VQ_EXPORT int32_t vqut_fastserverversion(int32_t* minor, char* build, int32_t buildlen) {
    return connfastserverversion(minor, build, buildlen);
}
