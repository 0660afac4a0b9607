#include "system/console_user.h"

namespace Vantrell {

bool IsLoginAccount(const Account& account) {
  return account.uid >= 500 && !account.name.starts_with('_') && account.name != "loginwindow";
}

std::optional<Account> LoginAccount(std::optional<Account> account) {
  if (account && !IsLoginAccount(*account)) {
    return std::nullopt;
  }
  return account;
}

}  // namespace Vantrell
