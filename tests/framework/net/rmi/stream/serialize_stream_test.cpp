// Byte layout of the RMI encoding, its checks and its refusals of malformed input.
#include "framework/net/rmi/stream/serialize_stream.h"

#include <gtest/gtest.h>

using namespace CEngine::Framework::Serialize;
using Bytes = std::vector<uint8_t>;

namespace {
// Pins the wire format by comparing written bytes with literal arrays, then reading the same bytes
// back. The helper runs a callback on an empty write stream and returns what it produced; streams
// built over a byte array are for reading and refuse writes. Values carry no type tags, so reads
// have to follow the order of the writes. The later tests cover the bookkeeping that compares
// declared sequence sizes with the bytes left, both just beyond the limit and exactly on it.
Bytes written(const std::function<void(SerializeStream&)>& fn) {
    SerializeStream s;
    fn(s);
    return s.getByteArray();
}
}  // namespace

TEST(SerializeStream, SizeEncoding) {
    // Sizes up to 254 take one byte. From 255 on, an 0xFF marker comes first and the size follows
    // as a four-byte little-endian int: 300 is 0x012C, so FF 2C 01 00 00.
    struct Case { int32_t size; Bytes bytes; };
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00, 0x00, 0x00}},
        {300, {0xFF, 0x2C, 0x01, 0x00, 0x00}},
        {1000, {0xFF, 0xE8, 0x03, 0x00, 0x00}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(written([&](SerializeStream& s) { s.writeSize(c.size); }), c.bytes) << c.size;
        SerializeStream r(c.bytes);
        EXPECT_EQ(r.readSize(), c.size);
        EXPECT_EQ(r.getBytesLeft(), 0);
    }
}

TEST(SerializeStream, SizeErrors) {
    SerializeStream w;
    try {
        w.writeSize(-3);
        // FAIL returns from the test, so a missing exception can't slip past the catch block.
        FAIL();
    } catch (const CException& ex) {
        EXPECT_EQ(ex.Method, "CSerializeStream::writeSize(-3) >= max_resize");
        EXPECT_EQ(ex.Code, 10002);
    }
    // The first 0xFF is the marker and the other four bytes decode to -1, a size the reader must
    // refuse.
    SerializeStream r(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    try {
        r.readSize();
        FAIL();
    } catch (const CException& ex) {
        EXPECT_EQ(ex.Method, "SerializeStream::readSize() < 0");
        EXPECT_EQ(ex.Code, 10002);
    }
}

TEST(SerializeStream, FixedWidthValuesAreLittleEndian) {
    auto bytes = written([](SerializeStream& s) {
        s.writeByte(0xAB);
        s.writeBool(true);
        s.writeShort(-2);
        s.writeInt(0x01020304);
        s.writeLong(-1);
        s.writeFloat(1.0f);
        s.writeDouble(-2.0);
    });
    // The short -2 is 0xFFFE, stored as FE FF, and the int shows its lowest byte first.
    Bytes expected{0xAB, 0x01, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01};
    for (int i = 0; i < 8; ++i) expected.push_back(0xFF);
    // 1.0f is 0x3F800000 and -2.0 is 0xC000000000000000; low byte first, the sign and exponent
    // bits come last.
    for (uint8_t b : {0x00, 0x00, 0x80, 0x3F}) expected.push_back(b);
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 0x00, 0xC0}) expected.push_back(b);
    EXPECT_EQ(bytes, expected);

    SerializeStream r(bytes);
    EXPECT_EQ(r.readByte(), 0xAB);
    EXPECT_TRUE(r.readBool());
    EXPECT_EQ(r.readShort(), -2);
    EXPECT_EQ(r.readInt(), 0x01020304);
    EXPECT_EQ(r.readLong(), -1);
    EXPECT_EQ(r.readFloat(), 1.0f);
    EXPECT_EQ(r.readDouble(), -2.0);
    EXPECT_THROW(r.readByte(), CException);  // past the end
}

TEST(SerializeStream, AnyNonZeroByteReadsTrue) {
    SerializeStream r(Bytes{0x02, 0x00});
    EXPECT_TRUE(r.readBool());
    EXPECT_FALSE(r.readBool());
}

TEST(SerializeStream, StringsAndEmptyValues) {
    // An empty string or sequence is just its zero size byte, with nothing after it.
    EXPECT_EQ(written([](SerializeStream& s) { s.writeString(""); }), Bytes{0x00});
    EXPECT_EQ(written([](SerializeStream& s) { s.writeIntSeq(std::span<const int32_t>{}); }), Bytes{0x00});
    EXPECT_EQ(written([](SerializeStream& s) { s.writeByteSeq({}); }), Bytes{0x00});
    // Sized in UTF-8 bytes, not characters.
    auto bytes = written([](SerializeStream& s) { s.writeString("网络"); });
    // Two characters of three UTF-8 bytes each, plus one size byte, make 7. The assert also guards
    // the index on the next line.
    ASSERT_EQ(bytes.size(), 7u);
    EXPECT_EQ(bytes[0], 6);
    SerializeStream r(bytes);
    EXPECT_EQ(r.readString(), "网络");
}

TEST(SerializeStream, Dates) {
    EXPECT_EQ(written([](SerializeStream& s) { s.writeDate(Date{}); }), (Bytes{0, 0, 0, 0}));
    // Seconds are truncated toward zero.
    Date d = Date(std::chrono::milliseconds(1500));
    EXPECT_EQ(written([&](SerializeStream& s) { s.writeDate(d); }), (Bytes{1, 0, 0, 0}));
    Date before = Date(std::chrono::milliseconds(-1500));  // toward zero: -1, not -2
    EXPECT_EQ(written([&](SerializeStream& s) { s.writeDate(before); }), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // A date is a four-byte count of seconds, so 0x10 reads as 16 s and fractions of a second
    // don't survive a round trip.
    SerializeStream r(Bytes{0, 0, 0, 0, 0x10, 0, 0, 0});
    EXPECT_EQ(r.readDate(), Date{});
    EXPECT_EQ(r.readDate(), Date(std::chrono::seconds(16)));
}

TEST(SerializeStream, ExceptionRecord) {
    // The record is the message as a sized string followed by the code as a four-byte int: 1 + 4 +
    // 4 = 9 bytes for "busy".
    auto bytes = written([](SerializeStream& s) { s.writeException(CException("busy", 7)); });
    EXPECT_EQ(bytes, (Bytes{4, 'b', 'u', 's', 'y', 7, 0, 0, 0}));
    SerializeStream r(bytes);
    auto ex = r.readException();
    EXPECT_EQ(ex.Method, "busy");
    EXPECT_EQ(ex.Code, 7);
}

TEST(SerializeStream, SequencesRoundTrip) {
    SerializeStream s;
    std::vector<bool> bools{true, false, true};
    std::vector<int16_t> shorts{1, -1};
    std::vector<int32_t> ints{1, 2, 3};
    // The second value needs more than 32 bits, so a sequence cut down to ints would not compare
    // equal.
    std::vector<int64_t> longs{1, -(int64_t(1) << 40)};
    std::vector<std::string> strings{"a", "", "网"};
    std::vector<float> floats{1.5f};
    std::vector<double> doubles{2.5, -0.25};
    std::vector<Date> dates{Date{}, Date(std::chrono::seconds(99))};
    Bytes raw{9, 8, 7};
    s.writeBoolSeq(bools);
    s.writeShortSeq(shorts);
    s.writeIntSeq(std::span<const int32_t>(ints));
    s.writeIntSeq(std::span<const int64_t>(longs));
    s.writeStringSeq(strings);
    s.writeFloatSeq(floats);
    s.writeDoubleSeq(doubles);
    s.writeDateSeq(dates);
    s.writeByteSeq(raw);
    // Unlike writeByteSeq, this writes no size, which is why the matching readBytes has to be told
    // 3.
    s.writeBytes(raw);
    // A write stream reads back from offset 0 without disturbing the write index.
    EXPECT_EQ(s.readBoolSeq(), bools);
    EXPECT_EQ(s.readShortSeq(), shorts);
    EXPECT_EQ(s.readIntSeq(), ints);
    int32_t before = s.getReadIndex();
    EXPECT_EQ(s.readLongSeq(), longs);
    // One size byte and two longs of 8 bytes: the index moves by 17.
    EXPECT_EQ(s.getReadIndex() - before, 1 + 8 * 2);
    EXPECT_EQ(s.readStringSeq(), strings);
    EXPECT_EQ(s.readFloatSeq(), floats);
    EXPECT_EQ(s.readDoubleSeq(), doubles);
    EXPECT_EQ(s.readDateSeq(), dates);
    EXPECT_EQ(s.readByteSeq(), raw);
    EXPECT_EQ(s.readBytes(3), raw);
    EXPECT_EQ(s.getBytesLeft(), 0);
    // Writing after everything has been read still appends at the end, so the length is one ahead
    // of the read index.
    s.writeByte(1);
    EXPECT_EQ(s.getLength(), s.getReadIndex() + 1);
}

TEST(SerializeStream, DeclaredSizesBeyondTheDataAreRefused) {
    // Each of these declares more than it carries; none may allocate by the declared size.
    const Bytes cases[] = {
        {0x05, 'a', 'b'},                          // string
        {0xFF, 0xFF, 0xFF, 0xFF, 0x7F},            // huge byte sequence
        {0xFF, 0x00, 0x00, 0x00, 0x40, 1, 2, 3},   // huge int sequence
    };
    for (auto& c : cases) {
        // A stream per reader lets each start at offset 0, whatever a failed read did to the
        // index.
        SerializeStream a(c), b(c), d(c), e(c);
        EXPECT_THROW(a.readString(), CException);
        EXPECT_THROW(b.readByteSeq(), CException);
        EXPECT_THROW(d.readIntSeq(), CException);
        EXPECT_THROW(e.readStringSeq(), CException);
    }
}

TEST(SerializeStream, ResetAppendAndPositions) {
    SerializeStream s;
    s.writeInt(5);
    s.reset();
    s.writeByte(7);
    EXPECT_EQ(s.getByteArray(), Bytes{7});
    SerializeStream t;
    t.writeByte(8);
    s.append(t);
    // Appending a stream to itself must copy the length it had at the start: 7 8 becomes 7 8 7 8.
    s.append(s);
    EXPECT_EQ(s.getByteArray(), (Bytes{7, 8, 7, 8}));
    EXPECT_EQ(s.size(), 0);  // a write stream was built over no array

    SerializeStream r(Bytes{1, 2, 3, 4});
    EXPECT_EQ(r.size(), 4);
    // Skips two bytes, so the next read yields 3 and one byte is left: a check for 1 passes and a
    // check for 2 throws with the field name in its message.
    r.addReadPoint(2);
    EXPECT_EQ(r.readByte(), 3);
    EXPECT_NO_THROW(r.checkReadLength(1, "x"));
    try {
        r.checkReadLength(2, "field");
        FAIL();
    } catch (const CException& ex) {
        EXPECT_EQ(ex.Method, "CSerializeStream::checkReadLength field");
    }
    r.seek(0, SeekOrigin::Begin);
    EXPECT_EQ(r.getPosition(), 0);
    EXPECT_EQ(r.getReadIndex(), 3);  // seek moves only the buffer position
    EXPECT_THROW(r.writeByte(1), CException);
}

TEST(SerializeStream, BitMarkChangesNothing) {
    SerializeStream s;
    s.setUseBitMark(true);
    // Even with the bit mark on, a zero int keeps its four full bytes.
    s.writeInt(0);
    EXPECT_EQ(s.getByteArray(), (Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(s.readBitFlag());
}

TEST(SerializeStream, SequenceChecks) {
    SerializeStream r(Bytes(10, 0));
    r.startSeq(0, 100);  // pushes nothing
    // Since a count of 0 pushed nothing, ending it must pop nothing either; checkSeq then has no
    // open sequence to judge.
    r.endSeq(0);
    r.checkSeq();
    EXPECT_THROW(r.startSeq(3, 4), CException);  // 12 > 10
    SerializeStream n(Bytes(10, 0));
    n.startSeq(2, 4);       // 8 <= 10
    n.startSeq(2, 1);       // nested: 4*(2-1) + 1*(2-1) = 5 <= 10
    n.endElement();
    n.endSeq(2);
    // With the inner sequence ended, the outer one still owes 4*(2-1) = 4 bytes. Taking 4 of the
    // 10 leaves 6, which is enough, while 3*4 = 12 exceeds the 10 on its own.
    EXPECT_NO_THROW(n.checkFixedSeq(1, 4));
    EXPECT_THROW(n.checkFixedSeq(3, 4), CException);
    try {
        SerializeStream e(Bytes(3, 0));
        e.checkFixedSeq(1, 8);
        FAIL();
    } catch (const CException& ex) {
        // This refusal carries a generic message, unlike the checks that name their method, but
        // shares code 10002.
        EXPECT_EQ(ex.Method, "Exception");
        EXPECT_EQ(ex.Code, 10002);
    }
}

TEST(SerializeStream, SequencesThatExactlyFillTheRestAreAccepted) {
    // The checks compare with the bytes left: a sequence ending on the last byte is whole.
    SerializeStream fixed(Bytes(12, 0));
    EXPECT_NO_THROW(fixed.checkFixedSeq(3, 4));
    EXPECT_NO_THROW(fixed.startSeq(3, 4));
    SerializeStream nested(Bytes(10, 0));
    EXPECT_NO_THROW(nested.startSeq(2, 5));       // 2 * 5 = 10
    EXPECT_NO_THROW(nested.checkFixedSeq(1, 5));  // 10 - 5 = 5 left, exactly the (2-1) * 5 still owed

    // Each row is a size byte followed by exactly the elements it declares. An off-by-one in the
    // limit check would refuse the last element.
    const struct {
        const char* name;
        Bytes bytes;
        std::function<void(SerializeStream&)> read;
    } cases[] = {
        {"bytes", {3, 1, 2, 3}, [](SerializeStream& s) { EXPECT_EQ(s.readByteSeq(), (Bytes{1, 2, 3})); }},
        {"ints", {2, 1, 0, 0, 0, 2, 0, 0, 0},
         [](SerializeStream& s) { EXPECT_EQ(s.readIntSeq(), (std::vector<int32_t>{1, 2})); }},
        {"shorts", {1, 7, 0}, [](SerializeStream& s) { EXPECT_EQ(s.readShortSeq(), (std::vector<int16_t>{7})); }},
        {"strings", {2, 1, 'a', 1, 'b'},
         [](SerializeStream& s) { EXPECT_EQ(s.readStringSeq(), (std::vector<std::string>{"a", "b"})); }},
        {"string", {2, 'h', 'i'}, [](SerializeStream& s) { EXPECT_EQ(s.readString(), "hi"); }},
        {"bools", {2, 1, 0}, [](SerializeStream& s) { EXPECT_EQ(s.readBoolSeq(), (std::vector<bool>{true, false})); }},
    };
    for (auto& c : cases) {
        SerializeStream s(c.bytes);
        EXPECT_NO_THROW(c.read(s)) << c.name;
        // Nothing left shows that the reader consumed the whole row rather than stopping early.
        EXPECT_EQ(s.getBytesLeft(), 0) << c.name;
    }
}
