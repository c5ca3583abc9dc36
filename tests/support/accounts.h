// Accounts and watched senders for tests, with the few fields the layout of saved files reads.
#pragma once

#include <string>
#include <utility>

#include "config/account.h"

namespace odk::testing {

inline config::EmailAccount account_with(std::string label, std::string email,
                                         std::string save_path) {
  config::EmailAccount account;
  account.id = "acc";
  account.label = std::move(label);
  account.email = std::move(email);
  account.save_path = std::move(save_path);
  return account;
}

inline config::WatchedSender sender_with(std::string institution, std::string address) {
  config::WatchedSender sender;
  sender.id = "snd";
  sender.institution = std::move(institution);
  sender.address = std::move(address);
  return sender;
}

}  // namespace odk::testing
