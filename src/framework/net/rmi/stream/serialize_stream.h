// The binary encoding shared with the game servers and the file list: little-endian numbers,
// one-or-five-byte sizes, size-prefixed UTF-8 strings, dates as seconds since 1970.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/net/rmi/stream/c_exception.h"

namespace CEngine::Framework::Serialize {

using Util::CException;
using Date = std::chrono::system_clock::time_point;

// One entry of the stack of open sequence checks.
struct SeqData {
    // Takes ownership of the entry opened before it, so wrapping the current top in a new entry
    // pushes onto the stack, and moving _previous back out pops it.
    SeqData(int32_t numElements, int32_t minSize, std::unique_ptr<SeqData> previous)
        : _numElements(numElements), _minSize(minSize), _previous(std::move(previous)) {}
    int32_t _numElements;
    int32_t _minSize;
    std::unique_ptr<SeqData> _previous;
};

enum class SeekOrigin { Begin, Current, End };

// One buffer serves both directions. What is left to read is measured from _readIndex, while
// _position and _writeIndex are kept apart from it, so moving one of them does not by itself move
// the others.
class SerializeStream {
public:
    static constexpr int32_t SIZE_OF_BYTE_T = 1;
    static constexpr int32_t SIZE_OF_SHORT_T = 2;
    static constexpr int32_t SIZE_OF_INT_T = 4;
    static constexpr int32_t SIZE_OF_LONG64_T = 8;
    static constexpr int32_t SIZE_OF_FLOAT_T = 4;
    static constexpr int32_t SIZE_OF_DOUBLE_T = 8;
    static constexpr int32_t SIZE_BYTE_MAX = 254;
    static constexpr int32_t UNSIGNED_BYTE_MAX = 255;
    static constexpr int32_t SIZE_SHORT_MAX = 65534;
    static constexpr int32_t UNSIGNED_SHORT_MAX = 65535;
    static constexpr int32_t FLAG_BIT_INIT = 128;

    // Write stream: empty, readable back from offset 0.
    SerializeStream();
    // Read stream over `data` (taken over, not copied).
    explicit SerializeStream(std::vector<uint8_t> data);
    SerializeStream(const uint8_t* data, size_t size);

    // Moving takes the buffer and the check stack but copies the plain numbers. A moved-from
    // stream therefore still holds its old offsets without the bytes they referred to; assign a
    // new stream to it before using it again.
    SerializeStream(SerializeStream&&) noexcept = default;
    SerializeStream& operator=(SerializeStream&&) noexcept = default;
    SerializeStream(const SerializeStream&) = delete;
    SerializeStream& operator=(const SerializeStream&) = delete;

    // Reports the _dataSize field, whereas getLength asks the buffer itself; the two are separate
    // values and are not interchangeable.
    int32_t size() const { return _dataSize; }
    bool isWritable() const { return _writable; }

    // Copies the whole buffer, including bytes already read; the caller owns the result and may
    // keep it after the stream changes.
    std::vector<uint8_t> getByteArray() const { return _buffer; }
    // The content without a copy; valid until the stream changes.
    std::span<const uint8_t> bytes() const { return _buffer; }
    void append(const SerializeStream& stream);
    void reset();
    void dispose();
    void seek(int64_t offset, SeekOrigin origin);

    int32_t getReadPoint() const { return _readIndex; }
    int32_t getReadIndex() const { return _readIndex; }
    // Moves the read index without any range check. Going past the end makes getBytesLeft
    // negative, so the caller checks the length first.
    void addReadPoint(int32_t len) { _readIndex += len; }
    int32_t getLength() const { return static_cast<int32_t>(_buffer.size()); }
    int32_t getPosition() const { return static_cast<int32_t>(_position); }
    // With a buffer of 10 bytes and a read index of 4, 6 bytes are left. _position plays no part
    // in this.
    int32_t getBytesLeft() const { return getLength() - _readIndex; }
    void checkReadLength(int32_t readLength, std::string_view name) const;

    void writeByte(uint8_t v);
    void writeBool(bool v);
    void writeShort(int16_t v);
    void writeInt(int32_t v);
    void writeLong(int64_t v);
    void writeFloat(float v);
    void writeDouble(double v);
    void writeSize(int32_t size);
    void writeString(std::string_view s);
    void writeDate(Date date);
    void writeException(const CException& ex);
    void writeBytes(std::span<const uint8_t> bytes);
    void writeByteSeq(std::span<const uint8_t> bytes);
    // Takes the vector itself because std::vector<bool> packs its bits and has no contiguous bools
    // for a span to view.
    void writeBoolSeq(const std::vector<bool>& seq);
    void writeShortSeq(std::span<const int16_t> seq);
    void writeIntSeq(std::span<const int32_t> seq);
    // Chosen over the overload above by element type alone. Reading cannot overload on the return
    // type, so that side has two names, readIntSeq and readLongSeq.
    void writeIntSeq(std::span<const int64_t> seq);  // the writer of 64-bit sequences
    void writeStringSeq(std::span<const std::string> seq);
    void writeFloatSeq(std::span<const float> seq);
    void writeDoubleSeq(std::span<const double> seq);
    void writeDateSeq(std::span<const Date> seq);

    uint8_t readByte();
    bool readBool();
    int16_t readShort();
    int32_t readInt();
    int64_t readLong();
    float readFloat();
    double readDouble();
    int32_t readSize();
    std::string readString();
    Date readDate();
    CException readException();
    // The caller supplies the length here, unlike readByteSeq, which takes none.
    std::vector<uint8_t> readBytes(int32_t size);
    std::vector<uint8_t> readByteSeq();
    std::vector<bool> readBoolSeq();
    std::vector<int16_t> readShortSeq();
    std::vector<int32_t> readIntSeq();
    std::vector<int64_t> readLongSeq();
    std::vector<std::string> readStringSeq();
    std::vector<float> readFloatSeq();
    std::vector<double> readDoubleSeq();
    std::vector<Date> readDateSeq();

    void startSeq(int32_t numElements, int32_t minSize);
    void checkSeq();
    void checkSeq(int32_t bytesLeft);
    void checkFixedSeq(int32_t numElements, int32_t elemSize);
    void endElement();
    void endSeq(int32_t sz);

    // Flag-bit mode stays off whatever is asked: every value is always written in full.
    void setUseBitMark(bool useBitMark);
    bool readBitFlag() const { return false; }

private:
    uint8_t* reserveWrite(size_t n);
    const uint8_t* takeRead(size_t n);
    // These two templates have no body here, so they can be used only where their definitions are
    // visible.
    template <class T> void writeRaw(T v);
    template <class T> T readRaw();
    // Reads a sequence count and refuses one that cannot fit in the bytes left.
    int32_t readCount(int32_t minElementSize);

    std::vector<uint8_t> _buffer;
    size_t _position = 0;
    int32_t _readIndex = 0;
    int32_t _writeIndex = 0;
    int32_t _dataSize = 0;
    bool _writable = true;
    bool _useBitMark = false;
    // Top of the stack, null while no check is open. Each entry owns the one below, so resetting
    // this pointer frees the whole chain.
    std::unique_ptr<SeqData> _seqDataStack;
};

}  // namespace CEngine::Framework::Serialize
