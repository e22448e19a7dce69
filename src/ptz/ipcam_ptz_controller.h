#pragma once
// The process-wide PTZ controller: a table from action number to the shared
// command object, and one lock so that one action runs at a time (the
// objects keep per-call state).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sync.h"
#include "ptz/ipcam_ptz_api.h"

namespace korb {

class IIPCamPTZController {
public:
    virtual bool Run(PtzActionRecord* record) = 0;  // 0

protected:
    ~IIPCamPTZController() = default;
};

class IPCamPTZController final : public IIPCamPTZController {
public:
    IPCamPTZController();
    ~IPCamPTZController();
    IPCamPTZController(const IPCamPTZController&) = delete;
    IPCamPTZController& operator=(const IPCamPTZController&) = delete;

    // False for an action without a command object, or when the lock was not
    // obtained within the wait bound; otherwise the object's Run.
    bool Run(PtzActionRecord* record) override;

    // The command object of an action, or null.
    IIPCamPTZ_API* FindCommand(int32_t action) const;
    // The action numbers in the order the table was filled.
    const std::vector<int32_t>& ActionNumbers() const { return order_; }

    // How long a caller waits for the action in progress to end.
    static constexpr uint32_t kLockWaitMs = 60000;

private:
    template <class Command, class... Args>
    void Add(int32_t action, Args... args);

    std::map<int32_t, std::shared_ptr<IIPCamPTZ_API>> commands_;
    std::vector<int32_t> order_;
    Mutex lock_;
};

// The one controller of the process, built when the module loads.
IPCamPTZController* GetPTZController();

}  // namespace korb
