#include "device/login_text.h"

#include "platform/text.h"

namespace korb {

std::string LoginAddress(const LoginInfo& login) {
    return FieldText(login.address);
}

std::string LoginUserName(const LoginInfo& login) {
    return FieldText(login.userName);
}

std::string LoginPassword(const LoginInfo& login) {
    return FieldText(login.password);
}

void SetRequestLogin(LapiRequest* request, const LoginInfo& login) {
    request->SetLogin(LoginAddress(login).c_str(), LoginUserName(login).c_str(),
                      LoginPassword(login).c_str(), login.port);
}

void SetLoginInfo(LapiRequest* request, const LoginInfo* login) {
    if (request == nullptr || login == nullptr) {
        return;
    }
    SetRequestLogin(request, *login);
    if (login->ChannelName != nullptr && login->ChannelName[0] != '\0') {
        CopyTerminated(request->ChannelName, login->ChannelName);
        request->SetChannelName(request->ChannelName);
    }
}

}  // namespace korb
