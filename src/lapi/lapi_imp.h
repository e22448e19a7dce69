#pragma once
// The dispatcher: one table from command number to command object, built once
// when the module loads and read-only afterwards.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "lapi/lapi_interface.h"

namespace korb {

class LAPI_Imp final : public LAPI_Interface {
public:
    LAPI_Imp();
    ~LAPI_Imp();
    LAPI_Imp(const LAPI_Imp&) = delete;
    LAPI_Imp& operator=(const LAPI_Imp&) = delete;

    // Logs the call, runs the command and judges the recorder's envelope:
    // true only when the command succeeded and "ResponseCode" was 0. The
    // envelope's "StatusCode" is copied into the request whenever a response
    // text is present.
    bool Execute(LapiRequest* request) override;

    // The command object of a number, or null.
    LAPI_Command_Interface* FindCommand(int32_t number) const;
    // The numbers in the order the table was filled.
    const std::vector<int32_t>& CommandNumbers() const { return order_; }

private:
    template <class Command>
    void Add(int32_t number);
    // The recorder's envelope of the answer the request holds.
    bool Judge(LapiRequest* request, bool succeeded) const;

    std::map<int32_t, std::shared_ptr<LAPI_Command_Interface>> commands_;
    std::vector<int32_t> order_;
    std::atomic<uint32_t> calls_{0};
};

}  // namespace korb
