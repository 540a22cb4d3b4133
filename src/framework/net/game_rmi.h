// The game server's RMI entry: the script session of type 2, once the scripts opened it.
#pragma once

#include <memory>

namespace TamloFramework::RMI {
class RMISession;
}

namespace TamloFramework::Network {

class RMIBase {
public:
    virtual ~RMIBase() = default;
    virtual void initProxy() {}
};

class GameRMI : public RMIBase {
public:
    // Throws std::logic_error "GameRMI 单例" when an instance exists already.
    GameRMI();
    ~GameRMI() override;

    static GameRMI& instance();

    void rmiSession(std::shared_ptr<RMI::RMISession> session);
    const std::shared_ptr<RMI::RMISession>& session() const { return _session; }
    // True when the stored record's communicator has opened.
    bool isConnected() const;

private:
    std::shared_ptr<RMI::RMISession> _session;
};

}  // namespace TamloFramework::Network
