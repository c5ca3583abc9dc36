// The desktop's secret store (Secret Service over the D-Bus session bus) as a SecretBackend.
// The only code that talks to libsecret.
#pragma once

#include "config/secrets.h"

namespace odk::config {

// Each entry is one item we create with the attributes `service` (the service name), `username`
// (the entry key) and `target` ("default"), with the secret as text/plain; lookups use exactly
// these three, so items written by earlier installations, which may carry more, are found again.
// New items go to the default collection. Every call opens its own connection to the service and
// runs blocking on the caller's thread; any thread may call. Failures are Keyring errors whose
// detail begins with one of "Platform secure storage failure: ", "Couldn't access platform secure
// storage: ", "Data is not UTF-8 encoded" or "Entry is matched by N credentials: ". Secrets never
// appear in an error.
class SecretServiceBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view key) override;
  Status write(std::string_view service, std::string_view key, std::string_view secret) override;
  Status erase(std::string_view service, std::string_view key) override;
};

// The secrets of the desktop's secret store: what commands and workers use outside tests.
Secrets system_secrets();

}  // namespace odk::config
