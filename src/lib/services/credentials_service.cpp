/*
 * Registers asynchronous commands that read, write and delete a secret in the platform's
 * credential store. Each files the request's key under the application's identifier and answers
 * through its Responder once the store calls back. A failed result becomes an error text with a
 * shared prefix.
 */
#include "services/credentials_service.h"

#include "platform/credential_store.h"
#include "shell/app.h"

namespace quorvane_lib {

void CredentialsService::add_commands(CommandTable& t) {
  // Captures nothing, so each handler can hold a copy and read the identifier from the app it is
  // called with.
  auto service = [](App& app) { return QString::fromStdString(app.context().identifier); };
  t.add_async("credentials.get", [service](App& app, const CommandRequest& req, Responder r) {
    platform::credential_read(service(app), QString::fromStdString(string_arg(req, "key")),
                              [r](platform::CredentialResult res) {
                                // A key without a value is a success answered with null, while a
                                // stored empty string comes back as "".
                                if (!res.ok) r(false, "cofre de credenciais: " + res.error.toStdString());
                                else r(true, res.value ? nlohmann::json(res.value->toStdString()) : nlohmann::json());
                              });
  });
  t.add_async("credentials.set", [service](App& app, const CommandRequest& req, Responder r) {
    // The callback holds its own copy of the Responder, so it can still answer after this handler
    // has returned.
    platform::credential_write(service(app), QString::fromStdString(string_arg(req, "key")),
                               QString::fromStdString(string_arg(req, "value")), [r](platform::CredentialResult res) {
                                 if (!res.ok) r(false, "cofre de credenciais: " + res.error.toStdString());
                                 else r(true, nullptr);
                               });
  });
  t.add_async("credentials.delete", [service](App& app, const CommandRequest& req, Responder r) {
    platform::credential_delete(service(app), QString::fromStdString(string_arg(req, "key")),
                                [r](platform::CredentialResult res) {
                                  if (!res.ok) r(false, "cofre de credenciais: " + res.error.toStdString());
                                  else r(true, nullptr);
                                });
  });
}

}  // namespace quorvane_lib
