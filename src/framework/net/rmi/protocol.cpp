// Frame reassembly, gzip bodies and packet splitting.
#include "framework/net/rmi/protocol.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "framework/net/rmi/stream/serialize_stream.h"

namespace CEngine::Framework::ProtocolDef::CDFProtocol {

namespace {
// Cuts a byte stream that arrives in arbitrary chunks back into frames, inflates gzip bodies, and
// splits each body into length-prefixed packets. Protocol does the framing: handleData calls take,
// which parses heads, waits for the whole body and passes it to deliver. GroupProtocol sits above
// it and gives itself as the handler and the real receiver as the father handler, so finished
// bodies come back to its handlePacket. Sending goes the other way, from packBody to buildFrame.
// Between calls Protocol keeps the parsed head and the bytes of a cut frame; once a frame fails,
// input is refused until resetBuffer.
int32_t readInt32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// memcpy is used because the int32 fields sit at offsets 2 and 6, which need not be aligned.
// Values travel in the host's byte order.
void writeInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
constexpr size_t kHead = ProtocolHeadParam::CDF_PROTOCOL_HEAD_SIZE;
constexpr uint32_t kMax = ProtocolHeadParam::CDF_PROTOCOL_MAX_SIZE;

// Inlined into the frame loop: the head is parsed once per frame.
ProtocolHead parseHead(const uint8_t* p) {
    ProtocolHead h;
    h.magic1 = p[0];
    h.magic2 = p[1];
    h.messageSize = readInt32(p + 2);
    h.sourceSize = readInt32(p + 6);
    h.messageType = p[10];
    h.compressionStatus = p[11];
    h.encryptStatus = p[12];
    h.encryptAddLength = p[13];
    return h;
}
}  // namespace

ProtocolHead ProtocolHead::parse(const uint8_t* p) { return parseHead(p); }

// Must mirror parseHead offset for offset; p needs room for bytes 0 to 13.
void ProtocolHead::writeTo(uint8_t* p) const {
    p[0] = magic1;
    p[1] = magic2;
    writeInt32(p + 2, messageSize);
    writeInt32(p + 6, sourceSize);
    p[10] = messageType;
    p[11] = compressionStatus;
    p[12] = encryptStatus;
    p[13] = encryptAddLength;
}

void ReceiveBuffer::append(std::span<const uint8_t> bytes) {
    // Waiting until half is consumed keeps the copying cheap, as a shift never moves more bytes
    // than were consumed. With 100 bytes stored and 60 consumed the remaining 40 move down; with
    // 30 consumed everything stays where it is.
    if (_begin > 0 && (_begin == _data.size() || _begin >= _data.size() / 2)) {
        // Shift the unconsumed tail down only once it is at most half the buffer.
        _data.erase(_data.begin(), _data.begin() + static_cast<std::ptrdiff_t>(_begin));
        _begin = 0;
    }
    _data.insert(_data.end(), bytes.begin(), bytes.end());
}

void ReceiveBuffer::consume(size_t n) {
    // Asking for more than is held consumes what there is.
    _begin += std::min(n, size());
    if (_begin == _data.size()) clear();
}

std::vector<uint8_t> Protocol::gzipBody(std::span<const uint8_t> in) {
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // deflateBound gives the worst-case size for this stream's settings, so it has to follow
    // deflateInit2 and lets a single Z_FINISH call do the whole job.
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // Thrown after deflateEnd, so the zlib state is already released.
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
    return out;
}

// Returns false for corrupt, truncated or over-limit input, and out may then hold partial data.
// With limit 1000 and keep 300 it stops at 300 bytes and succeeds; with keep 5000 it stops at 1000
// and succeeds only if the stream ends there.
bool Protocol::inflateGzip(std::span<const uint8_t> in, size_t sizeHint, size_t limit, std::vector<uint8_t>& out,
                           size_t keep) {
    out.clear();
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
    // Inflation stops at `keep` bytes (what follows is not part of the body) or fails past `limit`.
    const size_t stopAt = std::min(limit, keep);
    // The hint is the peer's word: start small, never above the stop (which may be below 64).
    out.resize(std::min({stopAt, size_t{1} << 20, std::max<size_t>(sizeHint, 64)}));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    size_t produced = 0;
    int rc = Z_OK;
    while (true) {
        if (produced == out.size()) {
            if (out.size() >= stopAt) {
                if (keep <= limit) break;  // the body is complete; the rest of the stream is not read
                // Full at the limit: only acceptable if the stream ends right here.
                uint8_t probe;
                // The output can be full before zlib has read the gzip trailer, so one spare byte
                // is offered: the stream fits if it ends without using that byte.
                zs.next_out = &probe;
                zs.avail_out = 1;
                rc = inflate(&zs, Z_NO_FLUSH);
                if (rc == Z_STREAM_END && zs.avail_out == 1) break;
                inflateEnd(&zs);
                return false;
            }
            // Doubles up to the stop: a 3 MB body under a larger limit grows from 1 MB to 2 MB and
            // then 3 MB. A size of zero cannot get here, because it occurs only when stopAt is
            // zero.
            out.resize(std::min(stopAt, out.size() * 2));
        }
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            inflateEnd(&zs);
            return false;
        }
        // Input used up with output room to spare means no more can come. If the output is full as
        // well, zlib may still hold pending bytes, so the loop goes round again.
        if (zs.avail_in == 0 && zs.avail_out != 0) {  // truncated stream
            inflateEnd(&zs);
            return false;
        }
    }
    inflateEnd(&zs);
    out.resize(produced);
    return true;
}

bool Protocol::takeHead(const uint8_t* p) {
    // Checked from the input bytes, not read back from the member just stored.
    const int32_t messageSize = readInt32(p + 2);
    const int32_t sourceSize = readInt32(p + 6);
    _protocolHead = parseHead(p);
    _receivedHead = true;
    // Cast to unsigned, a negative messageSize becomes huge (-1 turns into 4294967295), so one
    // comparison handles negative and oversized values. sourceSize must not be negative because
    // deliver converts it to size_t.
    return static_cast<uint32_t>(messageSize) <= kMax && sourceSize >= 0;
}

bool Protocol::deliver(std::span<const uint8_t> body, Util::IBusinessHandler* handler, Util::IBusinessHandler* fatherHandler) {
    if (_protocolHead.compressionStatus == 1) {
        // The head's sourceSize is the body's length: inflated bytes beyond it are not delivered.
        const auto sourceSize = static_cast<size_t>(_protocolHead.sourceSize);
        // A stream shorter than sourceSize is accepted at its own length. A compressed frame with
        // sourceSize 0 keeps no bytes and therefore fails.
        if (!inflateGzip(body, sourceSize, _maxInflatedSize, _inflated, sourceSize) || _inflated.empty())
            return false;
        body = _inflated;
    }
    _receivedHead = false;
    // The body points into the input, _bytesBuffer or _inflated, so a handler that needs it after
    // returning must copy it. A missing handler or a false result fails the whole stream.
    return handler && handler->handlePacket(body, fatherHandler);
}

int Protocol::handleData(std::span<const uint8_t> inData, Util::IBusinessHandler* handler, Util::IIOHandler*,
                         Util::IBusinessHandler* fatherHandler) {
    // After a bad frame the start of the next head is unknown, so the failure lasts across calls.
    if (_failed) return -1;
    const int result = take(inData, handler, fatherHandler);
    if (result == -1) {
        _failed = true;
        _bytesBuffer.clear();
        _receivedHead = false;
    }
    return result;
}

int Protocol::take(std::span<const uint8_t> inData, Util::IBusinessHandler* handler,
                   Util::IBusinessHandler* fatherHandler) {
    // The full input size is returned on success, even when some bytes have merely been stored for
    // the next call.
    const int taken = static_cast<int>(inData.size());
    std::span<const uint8_t> in = inData;
    // Only a frame cut by a chunk boundary is ever copied: first complete the one left over from
    // the last call, then read whole frames straight from the input, then keep what is cut off.
    if (_bytesBuffer.size() > 0) {
        // _receivedHead tells what the buffer holds: part of a head while false, part of a body
        // while true.
        if (!_receivedHead) {
            // With 5 head bytes held, at most kHead - 5 are taken, so no body byte slips into the
            // head.
            size_t take = std::min(kHead - _bytesBuffer.size(), in.size());
            _bytesBuffer.append(in.first(take));
            in = in.subspan(take);
            if (_bytesBuffer.size() < kHead) return taken;
            bool ok = takeHead(_bytesBuffer.data());
            // Emptied so that the buffer can start again with body bytes only.
            _bytesBuffer.clear();
            if (!ok) return -1;
        }
        const size_t bodySize = static_cast<uint32_t>(_protocolHead.messageSize);
        // If the head has just been completed and the whole body is in the input, this block is
        // skipped and the loop below reads the body without copying it.
        if (_bytesBuffer.size() > 0 || in.size() < bodySize) {
            // For a body of 100 bytes with 60 held, 40 are taken and the rest of the chunk goes on
            // to the loop.
            size_t take = std::min(bodySize - _bytesBuffer.size(), in.size());
            _bytesBuffer.append(in.first(take));
            in = in.subspan(take);
            if (_bytesBuffer.size() < bodySize) return taken;
            if (!deliver(std::span<const uint8_t>(_bytesBuffer.data(), bodySize), handler, fatherHandler)) return -1;
            // Cleared only after deliver returns, because the body it was given points into this
            // buffer.
            _bytesBuffer.clear();
        }
    }
    size_t at = 0;
    const uint8_t* p = in.data();
    const size_t n = in.size();
    while (true) {
        // Already true when the input so far ended right after a head; the body then starts at
        // offset 0.
        if (!_receivedHead) {
            if (n - at < kHead) break;
            if (!takeHead(p + at)) return -1;
            at += kHead;
        }
        const size_t bodySize = static_cast<uint32_t>(_protocolHead.messageSize);
        if (n - at < bodySize) break;
        if (!deliver(std::span<const uint8_t>(p + at, bodySize), handler, fatherHandler)) return -1;
        at += bodySize;
    }
    // What is left is a partial head or a partial body, and the next call resumes from it.
    if (at < n) _bytesBuffer.append(in.subspan(at));
    return taken;
}

std::vector<uint8_t> Protocol::buildFrame(std::span<const uint8_t> body) {
    std::vector<uint8_t> frame(kHead + body.size());
    ProtocolHead h;
    h.messageSize = static_cast<int32_t>(body.size());
    // Equal sizes, since the body is sent as it was given; fields not set here keep their
    // ProtocolHead defaults.
    h.sourceSize = h.messageSize;
    h.writeTo(frame.data());
    // An empty span may have a null data pointer, which memcpy must not be given.
    if (!body.empty()) std::memcpy(frame.data() + kHead, body.data(), body.size());
    return frame;
}

bool Protocol::sendDataEncrypt(std::span<const uint8_t> data, Util::IIOHandler* handle) {
    if (data.size() > kMax || !handle) return false;
    return handle->sendData(buildFrame(data)) != -1;
}

// Needed before a new byte stream is read, so no half frame or failure carries over from the old
// one. It also asks for the inflate buffer's memory to be given back.
void Protocol::resetBuffer() {
    _bytesBuffer.clear();
    _receivedHead = false;
    _failed = false;
    _inflated.clear();
    _inflated.shrink_to_fit();
}

int GroupProtocol::handleData(std::span<const uint8_t> inBuf, Util::IBusinessHandler* businessHandler,
                              Util::IIOHandler* ioHandler, Util::IBusinessHandler*) {
    return _lowerProtocol->handleData(inBuf, this, ioHandler, businessHandler);
}

std::vector<uint8_t> GroupProtocol::packBody(std::span<const uint8_t> packet) {
    Serialize::SerializeStream s;
    s.writeByteSeq(packet);
    return s.getByteArray();
}

bool GroupProtocol::sendDataEncrypt(std::span<const uint8_t> outBuf, Util::IIOHandler* handle) {
    // Checks the packet before it is copied; the lower protocol applies its own check to the
    // packed body.
    if (outBuf.size() > kMax) return false;
    return _lowerProtocol->sendDataEncrypt(packBody(outBuf), handle);
}

bool GroupProtocol::handlePacket(std::span<const uint8_t> inBuf, Util::IBusinessHandler* handler) {
    size_t at = 0;
    while (at < inBuf.size()) {
        size_t left = inBuf.size() - at;
        int64_t size = inBuf[at];
        ++at;
        --left;
        // A first byte below 255 is the length itself; 255 announces an int32 length. A 300-byte
        // packet in the long form thus takes 305 bytes, and a length of 0 hands over an empty
        // packet.
        if (size == 255) {
            if (left < 4) return false;
            size = readInt32(inBuf.data() + at);
            at += 4;
            left -= 4;
        }
        // The sign is tested before the cast, and the length is compared with the bytes left after
        // the prefix.
        if (size < 0 || static_cast<uint64_t>(size) > left) return false;
        // Packets earlier in the body have already been handed over when a later one fails. The
        // false result travels up through deliver and ends the stream.
        if (!handler || !handler->handlePacket(inBuf.subspan(at, static_cast<size_t>(size)), nullptr)) return false;
        at += static_cast<size_t>(size);
    }
    return true;
}

}  // namespace CEngine::Framework::ProtocolDef::CDFProtocol
