// Fuzz target: every reader of the serialize stream over arbitrary bytes, in an order the input picks.
#include <cstdint>

#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/stream/serialize_stream.h"

using namespace CEngine::Framework::Serialize;

// Treats the input as a small program for SerializeStream: the first byte sets the number of
// operations, the following bytes pick the readers, and the remainder is the stream they read. A
// CException is the expected answer to malformed data and ends the run quietly; another exception
// type or a crash counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte gives 1 to 16 operations, capped so the operation bytes stay inside the
    // input. With size 4 and a first byte of 9, min(10, 3) leaves 3 operations and an empty
    // stream.
    size_t ops = std::min<size_t>(data[0] % 16 + 1, size - 1);
    SerializeStream s(data + 1 + ops, size - 1 - ops);
    try {
        for (size_t i = 0; i < ops; ++i) {
            switch (data[1 + i] % 24) {
                case 0: s.readByte(); break;
                case 1: s.readBool(); break;
                case 2: s.readShort(); break;
                case 3: s.readInt(); break;
                case 4: s.readLong(); break;
                case 5: s.readFloat(); break;
                case 6: s.readDouble(); break;
                case 7: s.readSize(); break;
                case 8: s.readString(); break;
                case 9: s.readDate(); break;
                case 10: s.readException(); break;
                case 11: s.readByteSeq(); break;
                case 12: s.readBoolSeq(); break;
                case 13: s.readShortSeq(); break;
                case 14: s.readIntSeq(); break;
                case 15: s.readLongSeq(); break;
                case 16: s.readStringSeq(); break;
                case 17: s.readFloatSeq(); break;
                case 18: s.readDoubleSeq(); break;
                case 19: s.readDateSeq(); break;
                case 20: s.startSeq(s.readSize(), 4); break;
                case 21: s.checkFixedSeq(s.readSize(), 8); break;
                // The input may pick this with no sequence started, so unbalanced calls are
                // exercised too.
                case 22: s.endElement(); s.endSeq(1); break;
                case 23: {
                    CEngine::Framework::MQ::SMessageHead head;
                    head.__read(s);
                    break;
                }
            }
        }
    } catch (const CException&) {
    }
    return 0;
}
