// The sample game's attack through the real demo server: players on WebSocket links over loopback
// speaking the RMI frames, the caller's answer, the push every player gets and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demo_server.h"
#include "framework/net/rmi/protocol.h"
#include "framework/net/rmi/rmi_types.h"
#include "game_world.h"
#include "platform/engine/log/log.h"
#include "platform/io/websocket.h"

namespace {

using namespace CEngine::Engine::Rmi;
using CEngine::Framework::ProtocolDef::CDFProtocol::GroupProtocol;
using CEngine::Framework::ProtocolDef::CDFProtocol::Protocol;
using namespace std::chrono_literals;

const std::string kMap = std::string(TAMLO_SOURCE_DIR) + "/content/sample/res/Data/Scene_1/Scene_1.bytes";

struct Answer {
    ERMIDispatchStatus status{};
    std::vector<uint8_t> values;
};
struct Push {
    int32_t command = 0;
    std::vector<uint8_t> values;
};

// One player's link: writes calls as a client does and reads the server's frames back. What the
// network thread touches lives in a shared `Link`, so a message still being handled when the
// player goes (the client lets a running handler finish) never writes into freed memory.
class Player {
    struct Link : CEngine::Framework::Util::IBusinessHandler, CEngine::Framework::Util::IIOHandler {
        template <class F>
        void note(F f) {
            std::lock_guard lock(m);
            f();
            cv.notify_all();
        }
        // Under m: called from handleData on the link's thread.
        bool handlePacket(std::span<const uint8_t> in, CEngine::Framework::Util::IBusinessHandler*) override {
            SerializeStream s(in.data(), in.size());
            const auto type = static_cast<ERMIMessageType>(s.readByte());
            if (type == ERMIMessageType::MessageTypeCallRet) {
                SRMIReturn ret;
                ret.__read(s);
                answers[ret.messageId] = {ret.dispatchStatus, s.readBytes(s.getBytesLeft())};
            } else if (type == ERMIMessageType::MessageTypeMQ) {
                Push p;
                p.command = s.readSize();
                s.readSize();
                s.readSize();
                p.values = s.readBytes(s.getBytesLeft());
                pushes.push_back(std::move(p));
            }
            return true;
        }
        int sendData(std::vector<uint8_t> out) override {
            auto link = ws.lock();
            return link && link->send(std::move(out)) ? 0 : -1;
        }

        Protocol lower;
        GroupProtocol group{&lower};
        std::weak_ptr<io::WebSocketClient> ws;
        std::mutex m;
        std::condition_variable cv;
        bool open = false, closed = false;
        std::map<int32_t, Answer> answers;
        std::vector<Push> pushes;
    };

public:
    explicit Player(uint16_t port)
        : _ws(io::WebSocketClient::create("ws://127.0.0.1:" + std::to_string(port))), _link(std::make_shared<Link>()) {
        _link->ws = _ws;
        io::WebSocketClient::Events e;
        e.onOpen = [link = _link] { link->note([&] { link->open = true; }); };
        e.onMessage = [link = _link](std::vector<uint8_t>&& data, bool) {
            std::lock_guard lock(link->m);
            if (link->group.handleData(data, link.get(), link.get(), nullptr) == -1) link->closed = true;
            link->cv.notify_all();
        };
        e.onClose = [link = _link](const std::string&) { link->note([&] { link->closed = true; }); };
        _ws->setEvents(std::move(e));
        _ws->connectAsync();
        std::unique_lock lock(_link->m);
        _link->cv.wait_for(lock, 5s, [this] { return _link->open || _link->closed; });
    }
    ~Player() { _ws->clearEvents(); }

    // Sends the call and waits for its answer; nothing when none came (the link closed).
    std::optional<Answer> call(int16_t identity, const SerializeStream& args) {
        const int32_t id = ++_lastId;
        SerializeStream s;
        ENumFun::__write(s, ERMIMessageType::MessageTypeCall);
        SRMICall head;
        head.messageId = id;
        head.rmiIdentity = identity;
        head.__write(s);
        s.append(args);
        Link& l = *_link;
        std::unique_lock lock(l.m);
        l.group.sendDataEncrypt(s.bytes(), &l);
        l.cv.wait_for(lock, 5s, [&] { return l.answers.count(id) || l.closed; });
        if (!l.answers.count(id)) return std::nullopt;
        return l.answers[id];
    }
    std::optional<Answer> call(int16_t identity) { return call(identity, SerializeStream()); }

    // The pushes of `command` received so far, after waiting until there are `count` of them.
    std::vector<Push> pushes(int32_t command, size_t count = 0) {
        Link& l = *_link;
        std::unique_lock lock(l.m);
        auto of = [&] {
            std::vector<Push> out;
            for (const Push& p : l.pushes)
                if (p.command == command) out.push_back(p);
            return out;
        };
        l.cv.wait_for(lock, 5s, [&] { return of().size() >= count; });
        return of();
    }
    bool closed() {
        Link& l = *_link;
        std::unique_lock lock(l.m);
        l.cv.wait_for(lock, 5s, [&] { return l.closed; });
        return l.closed;
    }

private:
    std::shared_ptr<io::WebSocketClient> _ws;
    std::shared_ptr<Link> _link;
    int32_t _lastId = 0;
};

SerializeStream ints(std::initializer_list<int32_t> values) {
    SerializeStream s;
    for (int32_t v : values) s.writeInt(v);
    return s;
}

// The player id of a login answer.
int32_t login(Player& p, const std::string& name) {
    SerializeStream s;
    s.writeString(name);
    auto a = p.call(200, s);
    if (!a || a->status != ERMIDispatchStatus::DispatchOK) return -1;
    SerializeStream values(a->values);
    return values.readInt();
}

int32_t result(const std::optional<Answer>& a) {
    if (!a || a->status != ERMIDispatchStatus::DispatchOK) return -1;
    SerializeStream values(a->values);
    return values.readInt();
}

// The exception text of a refused call; empty when the call was not refused.
std::string refusal(const std::optional<Answer>& a) {
    if (!a || a->status != ERMIDispatchStatus::DispatchException) return "";
    SerializeStream values(a->values);
    const CException ex = values.readException();
    return std::to_string(ex.Code) + " " + ex.Method;
}

class DemoServerAttack : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Log::setConsoleOutput(false);
        tamlo::server::DemoServerOptions o;
        o.logCalls = false;
        o.mapFile = kMap;
        std::string error;
        ASSERT_TRUE(server.start(o, &error)) << error;
    }
    tamlo::server::DemoServer server;
};

}  // namespace

TEST_F(DemoServerAttack, AHitIsAnsweredAndPushedToEveryPlayer) {
    Player ann(server.port()), bob(server.port()), cid(server.port());
    const int32_t a = login(ann, "ann"), b = login(bob, "bob"), c = login(cid, "cid");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    // ann starts on 0,0: bob beside her and the practice target on 8,3 (ten cells) are in range.
    EXPECT_EQ(result(ann.call(204, ints({b}))), 0);
    EXPECT_EQ(result(ann.call(204, ints({0}))), 0);
    for (Player* p : {&ann, &bob, &cid}) {
        auto shots = p->pushes(tamlo::server::kPushAttack, 2);
        ASSERT_EQ(shots.size(), 2u);
        SerializeStream first(shots[0].values), second(shots[1].values);
        EXPECT_EQ(first.readInt(), a);
        EXPECT_EQ(first.readInt(), b);
        EXPECT_EQ(first.getBytesLeft(), 0);
        EXPECT_EQ(second.readInt(), a);
        EXPECT_EQ(second.readInt(), 0);
    }
    // Out of range is an answer, not a refusal, and nobody is pushed anything.
    ASSERT_EQ(result(bob.call(202, ints({11, 9}))), 0);
    EXPECT_EQ(result(ann.call(204, ints({b}))), 1);
    EXPECT_EQ(result(bob.call(204, ints({a}))), 1);
    // From 11,9 the practice target is six cells away.
    EXPECT_EQ(result(bob.call(204, ints({0}))), 0);
    auto shots = cid.pushes(tamlo::server::kPushAttack, 3);
    ASSERT_EQ(shots.size(), 3u);
    SerializeStream last(shots[2].values);
    EXPECT_EQ(last.readInt(), b);
    EXPECT_EQ(last.readInt(), 0);
}

TEST_F(DemoServerAttack, BadTargetsAndAttackersAreRefusedAndTheServerGoesOn) {
    Player ann(server.port()), bob(server.port()), stranger(server.port());
    const int32_t a = login(ann, "ann"), b = login(bob, "bob");
    ASSERT_GT(b, 0);
    const struct {
        Player* from;
        int32_t target;
        const char* refusal;
    } cases[] = {
        {&ann, a, "20002 204: a unit cannot attack itself"},
        {&ann, 99, "20002 204: no target 99 in the world (a player's id, or 0 for the practice target)"},
        {&ann, -1, "20002 204: no target -1 in the world (a player's id, or 0 for the practice target)"},
        {&ann, INT32_MIN, "20002 204: no target -2147483648 in the world (a player's id, or 0 for the practice target)"},
        {&stranger, b, "20002 204: log in first (200)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.from->call(204, ints({c.target}))), c.refusal) << c.target;
    EXPECT_TRUE(bob.pushes(tamlo::server::kPushAttack).empty());

    // A player who left is no target any more.
    {
        Player cid(server.port());
        const int32_t c = login(cid, "cid");
        ASSERT_GT(c, 0);
        EXPECT_EQ(result(ann.call(204, ints({c}))), 0);
        cid.call(104);  // the server closes the link
        ASSERT_EQ(ann.pushes(tamlo::server::kPushPlayerLeft, 1).size(), 1u);
        EXPECT_EQ(refusal(ann.call(204, ints({c}))).rfind("20002 204: no target", 0), 0u);
    }

    // A call without its argument ends that link only.
    EXPECT_FALSE(bob.call(204).has_value());
    EXPECT_TRUE(bob.closed());
    ASSERT_EQ(ann.pushes(tamlo::server::kPushPlayerLeft, 2).size(), 2u);
    EXPECT_EQ(result(ann.call(204, ints({0}))), 0);
}

TEST(DemoServerWithoutWorld, AttackIsRefusedWithoutAMap) {
    engine::Log::setConsoleOutput(false);
    tamlo::server::DemoServer server;
    tamlo::server::DemoServerOptions o;
    o.logCalls = false;
    std::string error;
    ASSERT_TRUE(server.start(o, &error)) << error;
    Player p(server.port());
    EXPECT_EQ(refusal(p.call(204, ints({0}))), "20002 204: no game world (start the server with --map FILE)");
}
