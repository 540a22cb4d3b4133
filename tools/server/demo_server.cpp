// Demo operations by identity: keep-alive, echo, pushes, exceptions, delays, drops, large and
// compressed replies, statuses and an oversized frame head.
#include "demo_server.h"

#include <chrono>
#include <map>
#include <mutex>
#include <random>

#include "game_world.h"
#include "framework/net/rmi/protocol.h"
#include "framework/net/rmi/rmi_types.h"
#include "platform/engine/log/log.h"
#include "platform/io/websocket.h"

namespace tamlo::server {

using namespace CEngine::Engine::Rmi;
using CEngine::Framework::ProtocolDef::CDFProtocol::GroupProtocol;
using CEngine::Framework::ProtocolDef::CDFProtocol::Protocol;
using CEngine::Framework::ProtocolDef::CDFProtocol::ProtocolHead;
using CEngine::Framework::Util::IBusinessHandler;
using CEngine::Framework::Util::IIOHandler;
using Peer = io::WebSocketServer::Peer;

namespace {

// Limits of what one call may make the server allocate.
constexpr int32_t kMaxPushes = 10000;
// This bounds the product of count and text length, which can be too large even when each is
// acceptable alone. With 10000 pushes, a text of 838 bytes gives 8380000 and passes, while 839
// bytes gives 8390000 and is refused.
constexpr int64_t kMaxPushBytes = 8 * 1024 * 1024;
constexpr int32_t kMaxReplyBytes = 1000000;

// The packet layer's way out to the socket: frames handed to sendData go straight to the peer. It
// shares ownership of the peer, so a delayed reply still has an object to send through.
struct PeerSender : IIOHandler {
    std::shared_ptr<Peer> peer;
    int sendData(std::vector<uint8_t> out) override {
        peer->send(std::move(out));
        return 0;
    }
};

}  // namespace

// The server's state and logic. Bytes from the onMessage event pass through the connection's
// GroupProtocol to handlePacket and on to onPacket, which decodes the call, tries onGameCall first
// and then the demo operations. Answers leave through reply or refuse and events through push or
// pushAll, all of which end in sendPacket; only 105 and 107 can hand a frame they built themselves
// directly to the peer.
struct DemoServer::Impl {
    // State of one connection. group holds the address of lower in the same object, so a PeerState
    // must stay where it was created: the group of a copy would still point at the original's
    // lower. lower is declared first so that it is constructed before group and destroyed after
    // it.
    struct PeerState : IBusinessHandler {
        Impl* server = nullptr;
        std::shared_ptr<Peer> peer;
        Protocol lower;
        GroupProtocol group{&lower};
        PeerSender sender;
        bool handlePacket(std::span<const uint8_t> in, IBusinessHandler*) override {
            return server->onPacket(*this, in);
        }
    };

    DemoServerOptions options;
    io::WebSocketServer ws;
    // Touched only on the server's one thread.
    std::map<uint64_t, std::shared_ptr<PeerState>> peers;
    // Used only to decide drops. start seeds it, so the same seed and the same sequence of calls
    // drop the same calls.
    std::mt19937 random;
    GameWorld world;

    void log(const std::string& text) {
        if (options.logCalls) engine::Log::info(text);
    }

    // Encoding goes through the receiver's own group, so a packet meant for several players is
    // encoded again for each of them and a finished frame cannot be shared.
    void sendPacket(PeerState& p, const SerializeStream& packet) { p.group.sendDataEncrypt(packet.bytes(), &p.sender); }

    // Lays out a return packet: message type, then call id and status, then the encoded values if
    // there are any. Since id 0 ends here, operations can call this without checking whether the
    // caller wants an answer.
    void reply(PeerState& p, int32_t id, ERMIDispatchStatus status, const SerializeStream* values = nullptr) {
        if (id == 0) return;  // a call without reply gets none
        SerializeStream s;
        ENumFun::__write(s, ERMIMessageType::MessageTypeCallRet);
        SRMIReturn{id, status}.__write(s);
        if (values) s.append(*values);
        sendPacket(p, s);
    }

    // An argument out of range: the caller hears it as an exception.
    void refuse(PeerState& p, int32_t id, const std::string& why) {
        SerializeStream values;
        values.writeException(CException(why, CException::ExceptionCodeInvoke));
        reply(p, id, ERMIDispatchStatus::DispatchException, &values);
    }

    // An MQ push: command, two zero sizes, then the values.
    void push(PeerState& p, int32_t command, const SerializeStream& values) {
        SerializeStream mq;
        ENumFun::__write(mq, ERMIMessageType::MessageTypeMQ);
        mq.writeSize(command);
        mq.writeSize(0);
        mq.writeSize(0);
        mq.append(values);
        sendPacket(p, mq);
    }
    // To every logged-in player.
    void pushAll(int32_t command, const SerializeStream& values) {
        // The keys of peers are the same connection ids the world uses, so the lookup leaves out
        // connections that have not logged in. The player who caused the event is included and
        // gets the push after its own reply.
        for (auto& [id, state] : peers)
            if (world.player(id)) push(*state, command, values);
    }

    static int64_t nowMillis() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    // The sample game's operations (200 to 204); false for an identity that is not one of them.
    bool onGameCall(PeerState& p, int32_t identity, int32_t id, SerializeStream& args) {
        // True means the call was dealt with, a refusal included, and onPacket must not look at it
        // again. The three checks run in this order so that the cases below can rely on a loaded
        // world and, except for 200, on a player for this connection.
        if (identity < 200 || identity > 204) return false;
        const uint64_t conn = p.peer->id();
        if (!world.loaded()) {
            refuse(p, id, std::to_string(identity) + ": no game world (start the server with --map FILE)");
            return true;
        }
        if (identity != 200 && !world.player(conn)) {
            refuse(p, id, std::to_string(identity) + ": log in first (200)");
            return true;
        }
        switch (identity) {
            case 200: {
                std::string name = args.readString();
                // The limit counts bytes, so a name with multi-byte characters fits fewer than 32
                // of them.
                if (name.empty() || name.size() > 32) {
                    refuse(p, id, "200: the name must be 1 to 32 bytes");
                    return true;
                }
                // Must be read before login, which creates the player and would make every
                // connection look known.
                const bool known = world.player(conn) != nullptr;
                // The reference points into the world's map of players, whose entries do not move
                // when others are added, so it stays valid through the pushes below.
                const WorldPlayer& me = world.login(conn, name);
                log("login " + name + " as player " + std::to_string(me.id) + " at " + std::to_string(me.cell.x) +
                    "," + std::to_string(me.cell.y));
                SerializeStream values;
                values.writeInt(me.id);
                values.writeInt(me.cell.x);
                values.writeInt(me.cell.y);
                reply(p, id, ERMIDispatchStatus::DispatchOK, &values);
                SerializeStream clock;
                clock.writeLong(nowMillis());
                push(p, kPushClock, clock);
                // A repeated login only renames the player: it gets its reply and the clock again,
                // but the others receive no push about the new name.
                if (!known) {
                    SerializeStream joined;
                    joined.writeInt(me.id);
                    joined.writeString(me.name);
                    joined.writeInt(me.cell.x);
                    joined.writeInt(me.cell.y);
                    // The new player is skipped because its reply already carried its id and cell.
                    for (auto& [other, state] : peers)
                        if (other != conn && world.player(other)) push(*state, kPushPlayerJoined, joined);
                }
                return true;
            }
            case 201: {
                // The list includes the caller and is ordered by connection id, not by player id.
                // For two players the reply is the number 2 followed by two groups of id, name, x
                // and y.
                auto all = world.players();
                SerializeStream values;
                values.writeInt(static_cast<int32_t>(all.size()));
                for (const WorldPlayer* w : all) {
                    values.writeInt(w->id);
                    values.writeString(w->name);
                    values.writeInt(w->cell.x);
                    values.writeInt(w->cell.y);
                }
                reply(p, id, ERMIDispatchStatus::DispatchOK, &values);
                return true;
            }
            case 202: {
                const int32_t x = args.readInt();
                const int32_t y = args.readInt();
                std::vector<Scene::GridCell> path;
                const MoveResult result = world.move(conn, x, y, path);
                SerializeStream values;
                // A refused move is still a successful call: the status is DispatchOK and the
                // value tells the outcome, for example 1 for a goal that is not walkable. Only
                // accepted moves go on to the push.
                values.writeInt(static_cast<int32_t>(result));
                reply(p, id, ERMIDispatchStatus::DispatchOK, &values);
                // Not null here: the login check above passed and move never removes a player.
                const WorldPlayer* me = world.player(conn);
                log("move of player " + std::to_string(me->id) + " to " + std::to_string(x) + "," + std::to_string(y) +
                    (result == MoveResult::Accepted ? ": " + std::to_string(path.size()) + " cells" : ": refused"));
                if (result != MoveResult::Accepted) return true;
                SerializeStream moved;
                moved.writeInt(me->id);
                // The count lets the receiver know how many pairs follow. For player 5 going from
                // 2,0 to 3,0 the push holds 5, 2, 2, 0, 3, 0, with the start cell included. An
                // order to the player's own cell is pushed too, with a count of 1.
                moved.writeInt(static_cast<int32_t>(path.size()));
                for (const auto& c : path) {
                    moved.writeInt(c.x);
                    moved.writeInt(c.y);
                }
                pushAll(kPushUnitMoved, moved);
                return true;
            }
            case 203: {
                std::string text = args.readString();
                if (text.size() > 512) {
                    refuse(p, id, "203: a chat line is at most 512 bytes");
                    return true;
                }
                // Only the filtered text is used from here on, in the log, the reply and the push,
                // so the sender sees the same line as everyone else.
                const std::string filtered = world.filter(text);
                const WorldPlayer* me = world.player(conn);
                log("chat of player " + std::to_string(me->id) + ": " + filtered);
                SerializeStream values;
                values.writeString(filtered);
                reply(p, id, ERMIDispatchStatus::DispatchOK, &values);
                SerializeStream line;
                line.writeInt(me->id);
                line.writeString(me->name);
                line.writeString(filtered);
                pushAll(kPushChat, line);
                return true;
            }
            case 204: {
                const int32_t target = args.readInt();
                const WorldPlayer* me = world.player(conn);
                // The check changes nothing in the world: a hit is only reported, to the attacker
                // in the reply and to all players in the push.
                const AttackResult result = world.attack(conn, target);
                switch (result) {
                    // These two are ordinary answers and leave the switch for the reply below; the
                    // remaining results return from inside it as exceptions.
                    case AttackResult::Hit:
                    case AttackResult::OutOfRange:
                        break;
                    case AttackResult::OwnUnit:
                        refuse(p, id, "204: a unit cannot attack itself");
                        return true;
                    case AttackResult::NoSuchTarget:
                        refuse(p, id, "204: no target " + std::to_string(target) +
                                          " in the world (a player's id, or 0 for the practice target)");
                        return true;
                    case AttackResult::NotInWorld:
                        refuse(p, id, "204: log in first (200)");
                        return true;
                }
                SerializeStream values;
                values.writeInt(static_cast<int32_t>(result));
                reply(p, id, ERMIDispatchStatus::DispatchOK, &values);
                log("attack of player " + std::to_string(me->id) + " on " + std::to_string(target) +
                    (result == AttackResult::Hit ? ": hit" : ": out of range"));
                if (result != AttackResult::Hit) return true;
                SerializeStream shot;
                shot.writeInt(me->id);
                shot.writeInt(target);
                pushAll(kPushAttack, shot);
                return true;
            }
        }
        return false;
    }

    // Takes the connection's player out of the world and tells the others. It may run twice for
    // one connection, once after a failed call and again on close; the second run finds no player
    // and returns.
    void onLeave(uint64_t conn) {
        const WorldPlayer* me = world.player(conn);
        if (!me) return;
        SerializeStream left;
        // The id has to be written before world.leave, which destroys the player that me points
        // to. Leaving before the push also keeps pushAll from addressing the player who has gone.
        left.writeInt(me->id);
        world.leave(conn);
        pushAll(kPushPlayerLeft, left);
    }

    // Reached through the packet layer with one decoded packet. A packet that is not a call is
    // ignored, and the link stays open.
    bool onPacket(PeerState& p, std::span<const uint8_t> in) {
        SerializeStream is(in.data(), in.size());
        if (is.readByte() != static_cast<uint8_t>(ERMIMessageType::MessageTypeCall)) return true;
        SRMICall call;
        call.__read(is);
        // A call without reply (id 0) carries its arguments as a byte sequence of their own, while
        // for other calls they are simply the rest of the packet. After this both forms are
        // handled alike.
        std::vector<uint8_t> argBytes =
            call.messageId == 0 ? is.readByteSeq() : is.readBytes(is.getBytesLeft());
        log("call " + std::to_string(call.rmiIdentity) + " id " + std::to_string(call.messageId) + " from " +
            p.peer->remote());
        // The drop is decided before the call is served, so a dropped call leaves the world
        // unchanged. With a rate of 0.25, a draw of 0.1 closes the link and a draw of 0.25 does
        // not; at rate 0 no number is drawn at all.
        if (options.dropRate > 0 && std::uniform_real_distribution<double>(0, 1)(random) < options.dropRate) {
            p.peer->close();
            return true;
        }
        SerializeStream args(std::move(argBytes));
        const int32_t id = call.messageId;
        // Identities 200 to 204 end here even when refused, so they never reach the switch below.
        if (onGameCall(p, call.rmiIdentity, id, args)) return true;
        switch (call.rmiIdentity) {
            case 1:
                reply(p, id, ERMIDispatchStatus::DispatchOK);
                break;
            case 100: {
                SerializeStream values;
                // The argument bytes go back undecoded, so the echo works for values of any type.
                values.writeBytes(args.bytes());
                reply(p, id, ERMIDispatchStatus::DispatchOK, &values);
                break;
            }
            case 101: {
                int32_t command = args.readInt();
                int32_t count = args.readInt();
                std::string text = args.readString();
                // The pushes are queued at once: bounded, so that one call cannot hold the server's memory.
                if (count < 0 || count > kMaxPushes ||
                    static_cast<int64_t>(count) * static_cast<int64_t>(text.size()) > kMaxPushBytes) {
                    refuse(p, id, "101: count must be 0 to 10000 and count x text length at most 8388608");
                    break;
                }
                // The reply goes out before the first push, so the caller knows the call was
                // accepted when the pushes start.
                reply(p, id, ERMIDispatchStatus::DispatchOK);
                for (int32_t i = 0; i < count; ++i) {
                    SerializeStream mq;
                    ENumFun::__write(mq, ERMIMessageType::MessageTypeMQ);
                    mq.writeSize(command);
                    mq.writeSize(0);
                    mq.writeSize(0);
                    mq.writeString(text);
                    // The running number, 0 to count - 1, tells otherwise identical pushes apart
                    // and shows the receiver their order.
                    mq.writeInt(i);
                    sendPacket(p, mq);
                }
                break;
            }
            case 102: {
                std::string method = args.readString();
                int32_t code = args.readInt();
                SerializeStream values;
                // The exception carries the method text and code the caller chose, so a client can
                // test its handling of any code.
                values.writeException(CException(method, code));
                reply(p, id, ERMIDispatchStatus::DispatchException, &values);
                break;
            }
            case 103: {
                int32_t ms = args.readInt();
                // The timer holds the shared state, not the reference p, because the connection
                // may be closed and erased from peers before the delay ends.
                auto state = peers.at(p.peer->id());
                // A negative delay is run as 0, but the reply still returns the number that was
                // asked for.
                p.peer->after(std::chrono::milliseconds(std::max(ms, 0)), [this, state, id, ms] {
                    SerializeStream values;
                    values.writeInt(ms);
                    reply(*state, id, ERMIDispatchStatus::DispatchOK, &values);
                });
                break;
            }
            case 104:
                p.peer->close();
                break;
            case 105: {
                int32_t n = args.readInt();
                if (n < 0 || n > kMaxReplyBytes) {
                    refuse(p, id, "105: n must be 0 to 1000000");
                    break;
                }
                std::vector<uint8_t> bytes(static_cast<size_t>(n));
                // A repeating pattern the receiver can check: byte 250 is 250, byte 251 is 0
                // again, and so on.
                for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
                SerializeStream values;
                values.writeByteSeq(bytes);
                // Up to 1024 bytes the reply takes the normal way. From 1025 on the frame is built
                // here as a compressed one, and since that path bypasses reply, the id 0 case has
                // to be sent through reply to be discarded there.
                if (n <= 1024 || id == 0) {
                    reply(p, id, ERMIDispatchStatus::DispatchOK, &values);
                    break;
                }
                SerializeStream packet;
                ENumFun::__write(packet, ERMIMessageType::MessageTypeCallRet);
                SRMIReturn{id, ERMIDispatchStatus::DispatchOK}.__write(packet);
                packet.append(values);
                std::vector<uint8_t> body = GroupProtocol::packBody(packet.bytes());
                std::vector<uint8_t> gz = Protocol::gzipBody(body);
                // The first 14 bytes are the frame head. messageSize is the compressed length that
                // follows it and sourceSize the length of the body before compression, so the two
                // must not be swapped.
                std::vector<uint8_t> frame(14 + gz.size());
                ProtocolHead head;
                head.messageSize = static_cast<int32_t>(gz.size());
                head.sourceSize = static_cast<int32_t>(body.size());
                head.compressionStatus = 1;
                head.writeTo(frame.data());
                std::copy(gz.begin(), gz.end(), frame.begin() + 14);
                p.peer->send(std::move(frame));
                break;
            }
            case 106:
                reply(p, id, static_cast<ERMIDispatchStatus>(args.readByte()));
                break;
            case 107: {
                std::vector<uint8_t> frame(14);
                ProtocolHead head;
                // The head announces 2000000 bytes but no body follows, so the receiver has to
                // decide on the head alone.
                head.messageSize = 2000000;
                head.sourceSize = 2000000;
                head.writeTo(frame.data());
                p.peer->send(std::move(frame));
                break;
            }
            default:
                reply(p, id, ERMIDispatchStatus::DispatchOperationNotExist);
                break;
        }
        return true;
    }
};

DemoServer::DemoServer() : _impl(std::make_unique<Impl>()) {}
// Stopping comes first, while Impl is whole. Its members are destroyed in reverse order, peers
// before ws, so a socket event arriving during that destruction would use a map that no longer
// exists.
DemoServer::~DemoServer() { stop(); }

// The world is loaded before the socket opens, so a bad map file means the server never listens.
// Without a map file the server still starts and the game operations are refused. error must not
// be null when a map file is given.
bool DemoServer::start(const DemoServerOptions& options, std::string* error) {
    Impl* impl = _impl.get();
    impl->options = options;
    impl->random.seed(options.seed);
    if (!options.mapFile.empty() && !impl->world.load(options.mapFile, options.wordFile, *error)) return false;
    io::WebSocketServer::Events events;
    events.onOpen = [impl](const std::shared_ptr<Peer>& peer) {
        // The peer is stored twice, for the server's own use and for the sender that the packet
        // layer writes through.
        auto state = std::make_shared<Impl::PeerState>();
        state->server = impl;
        state->peer = peer;
        state->sender.peer = peer;
        impl->peers[peer->id()] = state;
        impl->log("connection from " + peer->remote());
    };
    events.onMessage = [impl](const std::shared_ptr<Peer>& peer, std::vector<uint8_t>&& data) {
        auto it = impl->peers.find(peer->id());
        // A connection erased after an error may still deliver data; it has no state any more and
        // the data is ignored.
        if (it == impl->peers.end()) return;
        auto state = it->second;  // the handler may close and forget the peer
        try {
            if (state->group.handleData(data, state.get(), &state->sender, nullptr) == -1) {
                engine::Log::warning("malformed data from " + peer->remote() + ": closing");
                peer->close();
                // The player leaves at once instead of when the socket has finished closing, so
                // the others are told without delay. The later onClose then finds nothing left to
                // remove.
                impl->onLeave(peer->id());
                impl->peers.erase(peer->id());  // what it sends while closing is not read
            }
        } catch (const CException& ex) {
            // A CException thrown while a call is decoded or served ends up here and costs only
            // this connection its link.
            engine::Log::warning("malformed call from " + peer->remote() + ": " + ex.Method);
            peer->close();
            impl->onLeave(peer->id());
            impl->peers.erase(peer->id());
        } catch (const std::exception& ex) {
            // A call that cannot be served (say, out of memory) ends its link, not the server.
            engine::Log::warning("call from " + peer->remote() + " failed: " + ex.what());
            peer->close();
            impl->onLeave(peer->id());
            impl->peers.erase(peer->id());
        }
    };
    events.onClose = [impl](const std::shared_ptr<Peer>& peer) {
        impl->log("closed " + peer->remote());
        // With the entry gone first, the push about the departure cannot go to the closed
        // connection.
        impl->peers.erase(peer->id());
        impl->onLeave(peer->id());
    };
    io::WebSocketServer::Options o;
    o.host = options.host;
    o.port = options.port;
    o.certFile = options.certFile;
    o.keyFile = options.keyFile;
    return impl->ws.start(o, std::move(events), error);
}

void DemoServer::stop() { _impl->ws.stop(); }
std::string DemoServer::host() const { return _impl->ws.host(); }
// Asked of the socket server and not taken from the options, where the port may be 0.
uint16_t DemoServer::port() const { return _impl->ws.port(); }

}  // namespace tamlo::server
