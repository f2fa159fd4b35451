#pragma once
#include <QString>
#include <functional>
#include <optional>

namespace quorvane_lib::platform {

// The operating system's protected per-user credential store (the Secret
// Service keyring here). Callbacks run on the event-loop thread.
struct CredentialResult {
  bool ok = false;
  std::optional<QString> value;  // for reads: nullopt when there is no entry
  QString error;
};

void credential_read(const QString& service, const QString& key, std::function<void(CredentialResult)> done);
void credential_write(const QString& service, const QString& key, const QString& value,
                      std::function<void(CredentialResult)> done);
void credential_delete(const QString& service, const QString& key, std::function<void(CredentialResult)> done);

}  // namespace quorvane_lib::platform
