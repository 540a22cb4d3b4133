// Byte layout of every value of the RMI encoding.
#include "framework/net/rmi/stream/serialize_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace CEngine::Framework::Serialize {

namespace {
// Turns values into bytes and back in one buffer, with separate read and write indexes. Writers
// obtain their room from reserveWrite, which grows the buffer; readers go through takeRead, which
// refuses to pass the end. No type marks are written, so a reader must ask for values in the order
// they were written. Multi-byte numbers are copied as they lie in memory, hence this build-time
// check of the byte order. Errors are thrown as CException with the base code. For sequences
// decoded element by element, startSeq, endElement and endSeq keep a stack that checkSeq measures
// against the bytes left.
static_assert(std::endian::native == std::endian::little, "the wire encoding is little-endian");

[[noreturn]] void fail(std::string text) { throw CException(std::move(text), CException::ExceptionCodeBase); }
[[noreturn]] void failCheck() { fail("Exception"); }
}  // namespace

SerializeStream::SerializeStream() = default;

// A stream built from data is read-only: reserveWrite throws on it. The size is taken from _buffer
// because data has already been moved from.
SerializeStream::SerializeStream(std::vector<uint8_t> data)
    : _buffer(std::move(data)), _dataSize(static_cast<int32_t>(_buffer.size())), _writable(false) {}

SerializeStream::SerializeStream(const uint8_t* data, size_t size)
    : SerializeStream(std::vector<uint8_t>(data, data + size)) {}

// Appends the whole buffer of the source, whatever its read index, and leaves the source's indexes
// alone unless it is this stream.
void SerializeStream::append(const SerializeStream& stream) {
    std::span<const uint8_t> src = stream._buffer;
    if (src.empty()) return;
    // Copy first: `stream` may be this stream.
    std::vector<uint8_t> copy(src.begin(), src.end());
    std::memcpy(reserveWrite(copy.size()), copy.data(), copy.size());
}

// Makes the stream empty and writable, even if it was built for reading.
void SerializeStream::reset() {
    _buffer = {};
    _position = 0;
    _readIndex = 0;
    _writeIndex = 0;
    _dataSize = 0;
    _writable = true;
    _useBitMark = false;
    _seqDataStack.reset();
}

// Unlike reset(), leaves the stream closed to writing. With the buffer gone, a read of one byte or
// more throws as well.
void SerializeStream::dispose() {
    _buffer = {};
    _position = 0;
    _readIndex = 0;
    _writeIndex = 0;
    _writable = false;
    _seqDataStack.reset();
}

// Moves _position alone; takeRead and reserveWrite work from their own indexes and set _position
// afterwards. In a 10-byte buffer, -3 from the end gives 7. A target past the end is accepted, one
// before the beginning throws.
void SerializeStream::seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin ? 0
                   : origin == SeekOrigin::Current ? static_cast<int64_t>(_position)
                                                   : static_cast<int64_t>(_buffer.size());
    int64_t target = base + offset;
    if (target < 0) fail("SerializeStream::seek before begin");
    _position = static_cast<size_t>(target);
}

void SerializeStream::checkReadLength(int32_t readLength, std::string_view name) const {
    if (getBytesLeft() < readLength) fail("CSerializeStream::checkReadLength " + std::string(name));
}

// Claims n bytes at the write index and returns where they start. The caller must fill them before
// the next reservation, which may move the buffer and leave the pointer dangling.
uint8_t* SerializeStream::reserveWrite(size_t n) {
    if (!_writable) fail("SerializeStream: write on a read stream");
    size_t at = static_cast<size_t>(_writeIndex);
    // The indexes are 32-bit, so the buffer may not outgrow the largest int32_t.
    if (at + n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) fail("SerializeStream: buffer full");
    if (_buffer.size() < at + n) {
        // Capacity at least doubles, which keeps many small writes cheap. With capacity 64, index
        // 60 and 8 more bytes, 68 are needed and 128 are reserved.
        if (_buffer.capacity() < at + n) _buffer.reserve(std::max<size_t>(at + n, std::max<size_t>(64, _buffer.capacity() * 2)));
        _buffer.resize(at + n);
    }
    _writeIndex = static_cast<int32_t>(at + n);
    _position = at + n;
    return _buffer.data() + at;
}

// Checks before it advances, so a failed read leaves the index where it was: with 10 bytes and
// index 7, asking for 4 throws and the index stays 7. Comparing n with the remainder also avoids
// an overflow that adding n to the index could cause.
const uint8_t* SerializeStream::takeRead(size_t n) {
    if (_readIndex < 0 || static_cast<size_t>(_readIndex) > _buffer.size() ||
        _buffer.size() - static_cast<size_t>(_readIndex) < n)
        fail("SerializeStream: end of data");
    const uint8_t* p = _buffer.data() + _readIndex;
    _readIndex += static_cast<int32_t>(n);
    _position = static_cast<size_t>(_readIndex);
    return p;
}

// Copies by memcpy because a value can start at any offset, where a direct typed access could be
// misaligned.
template <class T> void SerializeStream::writeRaw(T v) { std::memcpy(reserveWrite(sizeof(T)), &v, sizeof(T)); }

template <class T> T SerializeStream::readRaw() {
    T v;
    std::memcpy(&v, takeRead(sizeof(T)), sizeof(T));
    return v;
}

void SerializeStream::writeByte(uint8_t v) { writeRaw(v); }
void SerializeStream::writeBool(bool v) { writeRaw<uint8_t>(v ? 1 : 0); }
void SerializeStream::writeShort(int16_t v) { writeRaw(v); }
void SerializeStream::writeInt(int32_t v) { writeRaw(v); }
void SerializeStream::writeLong(int64_t v) { writeRaw(v); }
void SerializeStream::writeFloat(float v) { writeRaw(v); }
void SerializeStream::writeDouble(double v) { writeRaw(v); }

// A size up to SIZE_BYTE_MAX takes one byte; a larger one takes the marker UNSIGNED_BYTE_MAX and
// four bytes. SIZE_BYTE_MAX must stay below the marker, or readSize would take a short size for
// the start of a long one.
void SerializeStream::writeSize(int32_t size) {
    if (size < 0) fail("CSerializeStream::writeSize(" + std::to_string(size) + ") >= max_resize");
    if (size > SIZE_BYTE_MAX) {
        writeByte(static_cast<uint8_t>(UNSIGNED_BYTE_MAX));
        writeInt(size);
    } else {
        writeByte(static_cast<uint8_t>(size));
    }
}

// Writes the raw bytes behind their size, with no terminator, so embedded zero bytes survive.
void SerializeStream::writeString(std::string_view s) {
    writeByteSeq({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

void SerializeStream::writeDate(Date date) {
    // duration_cast truncates toward zero.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
    // The fraction is lost: 1.9 seconds is written as 1, and -1.9 as -1.
    writeInt(static_cast<int32_t>(seconds));
}

void SerializeStream::writeException(const CException& ex) {
    writeString(ex.Method);
    writeInt(ex.Code);
}

void SerializeStream::writeBytes(std::span<const uint8_t> bytes) {
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (bytes.empty()) return;
    std::memcpy(reserveWrite(bytes.size()), bytes.data(), bytes.size());
}

void SerializeStream::writeByteSeq(std::span<const uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) fail("SerializeStream: sequence too long");
    // Size and bytes in one reservation: strings are the commonest value on the wire.
    const auto n = static_cast<int32_t>(bytes.size());
    // Must match the layout of writeSize, since readSize decodes it: one byte, or the marker plus
    // four. A 1,000-byte string therefore reserves 1,005 bytes.
    const size_t head = n > SIZE_BYTE_MAX ? 5 : 1;
    uint8_t* p = reserveWrite(head + bytes.size());
    if (head == 1) {
        p[0] = static_cast<uint8_t>(n);
    } else {
        p[0] = static_cast<uint8_t>(UNSIGNED_BYTE_MAX);
        std::memcpy(p + 1, &n, 4);
    }
    if (n > 0) std::memcpy(p + head, bytes.data(), bytes.size());
}

namespace {
// Checks the element count before narrowing it to the 32-bit size on the wire.
template <class Seq> int32_t countOf(const Seq& seq) {
    if (seq.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) fail("SerializeStream: sequence too long");
    return static_cast<int32_t>(seq.size());
}
}  // namespace

void SerializeStream::writeBoolSeq(const std::vector<bool>& seq) {
    writeSize(countOf(seq));
    // vector<bool> has no plain array of bools to copy from, so the elements go one by one, a byte
    // each.
    for (bool v : seq) writeBool(v);
}
void SerializeStream::writeShortSeq(std::span<const int16_t> seq) {
    writeSize(countOf(seq));
    // One block copy gives the same bytes as writing each element in turn. An empty sequence is
    // just its zero size.
    if (!seq.empty()) std::memcpy(reserveWrite(seq.size_bytes()), seq.data(), seq.size_bytes());
}
void SerializeStream::writeIntSeq(std::span<const int32_t> seq) {
    writeSize(countOf(seq));
    if (!seq.empty()) std::memcpy(reserveWrite(seq.size_bytes()), seq.data(), seq.size_bytes());
}
// The 64-bit overload has the same name but eight-byte elements, so it is read back with
// readLongSeq.
void SerializeStream::writeIntSeq(std::span<const int64_t> seq) {
    writeSize(countOf(seq));
    if (!seq.empty()) std::memcpy(reserveWrite(seq.size_bytes()), seq.data(), seq.size_bytes());
}
void SerializeStream::writeStringSeq(std::span<const std::string> seq) {
    writeSize(countOf(seq));
    for (auto& v : seq) writeString(v);
}
void SerializeStream::writeFloatSeq(std::span<const float> seq) {
    writeSize(countOf(seq));
    if (!seq.empty()) std::memcpy(reserveWrite(seq.size_bytes()), seq.data(), seq.size_bytes());
}
void SerializeStream::writeDoubleSeq(std::span<const double> seq) {
    writeSize(countOf(seq));
    if (!seq.empty()) std::memcpy(reserveWrite(seq.size_bytes()), seq.data(), seq.size_bytes());
}
void SerializeStream::writeDateSeq(std::span<const Date> seq) {
    writeSize(countOf(seq));
    for (auto v : seq) writeDate(v);
}

uint8_t SerializeStream::readByte() { return readRaw<uint8_t>(); }
// Any nonzero byte counts as true, though writeBool sends only 0 or 1.
bool SerializeStream::readBool() { return readRaw<uint8_t>() != 0; }
int16_t SerializeStream::readShort() { return readRaw<int16_t>(); }
int32_t SerializeStream::readInt() { return readRaw<int32_t>(); }
int64_t SerializeStream::readLong() { return readRaw<int64_t>(); }
float SerializeStream::readFloat() { return readRaw<float>(); }
double SerializeStream::readDouble() { return readRaw<double>(); }

int32_t SerializeStream::readSize() {
    uint8_t b = readByte();
    if (b != UNSIGNED_BYTE_MAX) return b;
    int32_t v = readInt();
    // The long form is a signed int and could be negative; callers cast the result to size_t,
    // where that would become a huge length.
    if (v < 0) fail("SerializeStream::readSize() < 0");
    return v;
}

std::string SerializeStream::readString() {
    int32_t n = readSize();
    // The length is checked here, before the string is allocated.
    const uint8_t* p = takeRead(static_cast<size_t>(n));
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

Date SerializeStream::readDate() { return Date(std::chrono::seconds(readInt())); }

CException SerializeStream::readException() {
    CException ex("Exception", CException::ExceptionCodeBase);
    ex.Method = readString();
    ex.Code = readInt();
    return ex;
}

std::vector<uint8_t> SerializeStream::readBytes(int32_t size) {
    if (size < 0) fail("SerializeStream::readBytes size < 0");
    const uint8_t* p = takeRead(static_cast<size_t>(size));
    return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> SerializeStream::readByteSeq() { return readBytes(readSize()); }

// Reads an element count and tests it against the bytes left. A count of 1,000 with 4-byte
// elements and 100 bytes left throws, as 4,000 are needed. The product is 64-bit because a count
// of 1,000,000,000 would overflow 32 bits.
int32_t SerializeStream::readCount(int32_t minElementSize) {
    int32_t n = readSize();
    // A count is the peer's word: never allocate more elements than the bytes left can hold.
    if (static_cast<int64_t>(n) * minElementSize > getBytesLeft()) fail("SerializeStream: end of data");
    return n;
}

std::vector<bool> SerializeStream::readBoolSeq() {
    std::vector<bool> v(static_cast<size_t>(readCount(SIZE_OF_BYTE_T)));
    for (size_t i = 0; i < v.size(); ++i) v[i] = readBool();
    return v;
}
std::vector<int16_t> SerializeStream::readShortSeq() {
    std::vector<int16_t> v(static_cast<size_t>(readCount(SIZE_OF_SHORT_T)));
    if (!v.empty()) std::memcpy(v.data(), takeRead(v.size() * 2), v.size() * 2);
    return v;
}
std::vector<int32_t> SerializeStream::readIntSeq() {
    std::vector<int32_t> v(static_cast<size_t>(readCount(SIZE_OF_INT_T)));
    if (!v.empty()) std::memcpy(v.data(), takeRead(v.size() * 4), v.size() * 4);
    return v;
}
std::vector<int64_t> SerializeStream::readLongSeq() {
    std::vector<int64_t> v(static_cast<size_t>(readCount(SIZE_OF_LONG64_T)));
    if (!v.empty()) std::memcpy(v.data(), takeRead(v.size() * 8), v.size() * 8);
    return v;
}
std::vector<std::string> SerializeStream::readStringSeq() {
    // The minimum for a string is its one size byte; readString then checks each actual length.
    std::vector<std::string> v(static_cast<size_t>(readCount(SIZE_OF_BYTE_T)));
    for (auto& e : v) e = readString();
    return v;
}
std::vector<float> SerializeStream::readFloatSeq() {
    std::vector<float> v(static_cast<size_t>(readCount(SIZE_OF_FLOAT_T)));
    if (!v.empty()) std::memcpy(v.data(), takeRead(v.size() * 4), v.size() * 4);
    return v;
}
std::vector<double> SerializeStream::readDoubleSeq() {
    std::vector<double> v(static_cast<size_t>(readCount(SIZE_OF_DOUBLE_T)));
    if (!v.empty()) std::memcpy(v.data(), takeRead(v.size() * 8), v.size() * 8);
    return v;
}
std::vector<Date> SerializeStream::readDateSeq() {
    // Dates travel as 32-bit seconds, so the element size is that of an int.
    std::vector<Date> v(static_cast<size_t>(readCount(SIZE_OF_INT_T)));
    for (auto& e : v) e = readDate();
    return v;
}

// Opens a sequence whose elements the caller decodes. A count of zero pushes no record, which is
// why endSeq needs the count too.
void SerializeStream::startSeq(int32_t numElements, int32_t minSize) {
    if (numElements == 0) return;
    bool only = !_seqDataStack;
    // The new record takes over the stack so far as its _previous, so whether it was empty has to
    // be noted before this line.
    _seqDataStack = std::make_unique<SeqData>(numElements, minSize, std::move(_seqDataStack));
    if (only) {
        if (static_cast<int64_t>(numElements) * minSize > getBytesLeft()) failCheck();
    } else {
        checkSeq(getBytesLeft());
    }
}

void SerializeStream::checkSeq() { checkSeq(getBytesLeft()); }

// Sums the least number of bytes that the elements after the current one still need, at each
// nesting level. With an outer sequence of 3 elements of at least 4 bytes and an inner one of 5 of
// at least 2, that is 2 * 4 + 4 * 2 = 16 bytes.
void SerializeStream::checkSeq(int32_t bytesLeft) {
    int64_t sum = 0;
    for (SeqData* d = _seqDataStack.get(); d; d = d->_previous.get())
        sum += static_cast<int64_t>(d->_minSize) * (static_cast<int64_t>(d->_numElements) - 1);
    if (bytesLeft < sum) failCheck();
}

// For elements of fixed size: inside other sequences, what remains after this block must still
// cover their outstanding elements. With 40 bytes left and 5 elements of 4, the enclosing ones may
// need at most 20.
void SerializeStream::checkFixedSeq(int32_t numElements, int32_t elemSize) {
    int64_t need = static_cast<int64_t>(numElements) * elemSize;
    if (!_seqDataStack) {
        if (getBytesLeft() < need) failCheck();
    } else {
        int64_t left = getBytesLeft() - need;
        // Below this bound the cast to 32 bits could wrap to a positive number and let the check
        // pass.
        if (left < std::numeric_limits<int32_t>::min()) failCheck();
        checkSeq(static_cast<int32_t>(left));
    }
}

// Called once per decoded element, it lowers the count that checkSeq uses, so the demand shrinks
// as the data is consumed.
void SerializeStream::endElement() {
    if (_seqDataStack) --_seqDataStack->_numElements;
}

// sz must be the count given to startSeq. For zero nothing was pushed, and popping here would drop
// the record of the enclosing sequence.
void SerializeStream::endSeq(int32_t sz) {
    if (sz != 0 && _seqDataStack) _seqDataStack = std::move(_seqDataStack->_previous);
}

// The argument is ignored and the flag stays off.
void SerializeStream::setUseBitMark(bool) { _useBitMark = false; }

}  // namespace CEngine::Framework::Serialize
